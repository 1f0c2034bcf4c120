#include "estado/origens.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <optional>
#include <sstream>
#include <vector>

#include "comum/caminhos.h"
#include "comum/descritor.h"
#include "comum/falha.h"
#include "comum/arquivos.h"
#include "comum/log.h"
#include "estado/escrita.h"
#include "estado/pasta.h"
#include "estado/progresso.h"
#include "estado/trava.h"
#include "estado/transcritos.h"

namespace origens {


namespace {

// One line per entry, fields split by tabs, the paths last:
//   T dev inode size digest recSize recMtime recDigest finished recording transcript
//   W size mtime wav mp3
std::vector<std::vector<std::string>> interpreta(const std::string& texto) {
  std::vector<std::vector<std::string>> linhas;
  std::istringstream entrada(texto);
  std::string linha;
  while (std::getline(entrada, linha)) {
    std::vector<std::string> campos;
    std::size_t de = 0;
    for (;;) {
      const std::size_t tab = linha.find('\t', de);
      campos.push_back(linha.substr(de, tab == std::string::npos ? std::string::npos : tab - de));
      if (tab == std::string::npos) break;
      de = tab + 1;
    }
    if ((campos[0] == "T" && campos.size() == 11) || (campos[0] == "W" && campos.size() == 5))
      linhas.push_back(std::move(campos));
  }
  return linhas;
}

std::string arquivo(const std::string& pasta) { return pasta + "/origens"; }

bool existe(const std::string& caminho) {
  struct stat st{};
  return ::stat(caminho.c_str(), &st) == 0;
}

long long numero(const std::string& s) {
  try {
    return std::stoll(s);
  } catch (...) {
    return -1;
  }
}

std::optional<transcritos::Identidade> identidade(const std::string& caminho) {
  struct stat st{};
  if (::stat(caminho.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const comum::Descritor f(::open(caminho.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!f.aberto()) return std::nullopt;
  return transcritos::identidadeDe(f.fd(), caminho);
}

// Replaces the entries `substitui` says go, drops those whose files are
// gone, and adds `nova`; under the record's lock.
template <class Substitui>
void atualiza(const std::string& nova, Substitui substitui) {
  const std::optional<std::string> pasta = estado::pastaSePossivel();
  if (!pasta) return;
  estado::Trava trava(arquivo(*pasta) + ".trava", true);
  std::string texto;
  for (const auto& campos : interpreta(comum::leArquivo(arquivo(*pasta)).value_or(""))) {
    if (substitui(campos) || !existe(campos.back()) || !existe(campos[campos.size() - 2])) continue;
    for (std::size_t i = 0; i < campos.size(); ++i) texto += (i ? "\t" : "") + campos[i];
    texto += '\n';
  }
  estado::escreveAtomico(arquivo(*pasta), texto + nova);
}

bool cabeNumaLinha(const std::string& caminho) {
  return caminho.find('\n') == std::string::npos && caminho.find('\t') == std::string::npos;
}

}  // namespace

void registraTexto(const std::string& texto, const std::string& gravacao, bool terminado) {
  try {
    if (!estado::pastaSePossivel()) return;
    const std::string absTexto = comum::absoluto(texto), absGravacao = comum::absoluto(gravacao);
    if (!cabeNumaLinha(absTexto) || !cabeNumaLinha(absGravacao)) return;
    std::optional<transcritos::Identidade> id = identidade(texto);
    std::optional<progresso::Retrato> marca = progresso::retratoDe(gravacao);
    if (!id || !marca) return;
    const std::string linha = "T\t" + std::to_string(id->dispositivo) + "\t" + std::to_string(id->inode) + "\t" +
                              std::to_string(id->tamanho) + "\t" + id->resumo + "\t" +
                              std::to_string(marca->tamanho) + "\t" + std::to_string(marca->mtimeNs) + "\t" +
                              progresso::resumoDaGravacao(gravacao) + "\t" + (terminado ? "1" : "0") + "\t" +
                              absGravacao + "\t" + absTexto + "\n";
    atualiza(linha, [&](const std::vector<std::string>& c) { return c[0] == "T" && c[10] == absTexto; });
  } catch (const std::exception& e) {
    comum::registraNoLog("Não foi possível registrar de qual gravação veio " + texto, e);
  }
}

bool jaConvertida(const std::string& gravacao) {
  try {
    const std::optional<std::string> pasta = estado::pastaSePossivel();
    if (!pasta) return false;
    std::optional<progresso::Retrato> marca = progresso::retratoDe(gravacao);
    if (!marca) return false;
    std::optional<std::string> resumo;
    for (const auto& c : interpreta(comum::leArquivo(arquivo(*pasta)).value_or(""))) {
      if (c[0] != "T" || c[8] != "1" || c[9] != marca->caminho) continue;
      if (numero(c[5]) != marca->tamanho || numero(c[6]) != marca->mtimeNs) continue;
      if (!resumo) resumo = progresso::resumoDaGravacao(gravacao);
      if (c[7] != *resumo) continue;
      std::optional<transcritos::Identidade> id = identidade(c[10]);
      if (id && std::to_string(id->dispositivo) == c[1] && std::to_string(id->inode) == c[2] &&
          std::to_string(id->tamanho) == c[3] && id->resumo == c[4])
        return true;
    }
  } catch (const std::exception& e) {
    comum::registraNoLog("Não foi possível consultar de qual gravação veio cada texto", e);
  }
  return false;
}

void registraWav(const std::string& wav, const std::string& mp3) {
  try {
    if (!estado::pastaSePossivel()) return;
    std::optional<progresso::Retrato> marca = progresso::retratoDe(wav);
    const std::string absMp3 = comum::absoluto(mp3);
    if (!marca || !cabeNumaLinha(marca->caminho) || !cabeNumaLinha(absMp3)) return;
    const std::string linha = "W\t" + std::to_string(marca->tamanho) + "\t" + std::to_string(marca->mtimeNs) +
                              "\t" + marca->caminho + "\t" + absMp3 + "\n";
    atualiza(linha, [&](const std::vector<std::string>& c) { return c[0] == "W" && c[3] == marca->caminho; });
  } catch (const std::exception& e) {
    comum::registraNoLog("Não foi possível registrar o wav convertido " + wav, e);
  }
}

bool ehWavDeMp3(const std::string& wav) {
  try {
    const std::optional<std::string> pasta = estado::pastaSePossivel();
    if (!pasta) return false;
    std::optional<progresso::Retrato> marca = progresso::retratoDe(wav);
    if (!marca) return false;
    const std::string pastaDoWav = comum::separa(marca->caminho).pasta;
    for (const auto& c : interpreta(comum::leArquivo(arquivo(*pasta)).value_or(""))) {
      if (c[0] != "W" || c[3] != marca->caminho) continue;
      if (numero(c[1]) != marca->tamanho || numero(c[2]) != marca->mtimeNs) continue;
      if (c[4].compare(0, pastaDoWav.size(), pastaDoWav) == 0 && c[4].find('/', pastaDoWav.size()) == std::string::npos &&
          existe(c[4]))
        return true;
    }
  } catch (const std::exception& e) {
    comum::registraNoLog("Não foi possível consultar os wav convertidos", e);
  }
  return false;
}

}  // namespace origens
