#include "estado/progresso.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <algorithm>
#include <exception>
#include <map>
#include <vector>

#include "comum/caminhos.h"
#include "comum/descritor.h"
#include "comum/erro_sistema.h"
#include "comum/falha.h"
#include "comum/arquivos.h"
#include "comum/log.h"
#include "estado/escrita.h"
#include "estado/pasta.h"
#include "estado/resumo.h"

using comum::Falha;
using comum::TipoDeFalha;
using comum::erroDeArquivo;

namespace progresso {


namespace {

constexpr long long kMegabyte = 1 << 20;
const std::string kExtensao = ".progresso";

std::string arquivoDe(const std::string& texto) {
  return estado::pasta() + "/" + estado::resumo(texto) + kExtensao;
}

[[noreturn]] void danificado(const std::string& arquivo, const std::string& motivo) {
  throw Falha(TipoDeFalha::RegistroDanificado, "O registro de progresso " + arquivo + " está danificado: " + motivo + ".");
}

// Feeds bytes [de, de + n) of an open file to `r`; false when they are not all there.
bool resume(int fd, long long de, long long n, estado::Resumo& r, const std::string& caminho) {
  std::vector<char> bloco(256 * 1024);
  while (n > 0) {
    const ssize_t lido = ::pread(fd, bloco.data(), static_cast<std::size_t>(std::min<long long>(n, static_cast<long long>(bloco.size()))), de);
    if (lido < 0 && errno == EINTR) continue;
    if (lido < 0) throw erroDeArquivo("ler", caminho, errno);
    if (lido == 0) return false;
    r.acrescenta(bloco.data(), static_cast<std::size_t>(lido));
    de += lido;
    n -= lido;
  }
  return true;
}

comum::Descritor abre(const std::string& caminho) {
  comum::Descritor f(::open(caminho.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!f.aberto()) throw erroDeArquivo("abrir", caminho, errno);
  return f;
}

void escreveRetrato(std::string& s, const std::string& prefixo, const Retrato& m) {
  s += prefixo + "=" + m.caminho + "\n";
  s += prefixo + "_tamanho=" + std::to_string(m.tamanho) + "\n";
  s += prefixo + "_mtime_ns=" + std::to_string(m.mtimeNs) + "\n";
}

long long numero(const std::map<std::string, std::string>& campos, const std::string& nome,
                 const std::string& arquivo) {
  auto i = campos.find(nome);
  if (i == campos.end()) danificado(arquivo, "falta " + nome);
  try {
    std::size_t fim = 0;
    long long n = std::stoll(i->second, &fim);
    if (fim != i->second.size() || n < 0) throw std::invalid_argument(nome);
    return n;
  } catch (const std::exception&) {
    danificado(arquivo, nome + " não é um número");
  }
}

std::string texto(const std::map<std::string, std::string>& campos, const std::string& nome,
                  const std::string& arquivo) {
  auto i = campos.find(nome);
  if (i == campos.end() || i->second.empty()) danificado(arquivo, "falta " + nome);
  return i->second;
}

Retrato retrato(const std::map<std::string, std::string>& campos, const std::string& prefixo,
                const std::string& arquivo) {
  Retrato m;
  m.caminho = texto(campos, prefixo, arquivo);
  m.tamanho = numero(campos, prefixo + "_tamanho", arquivo);
  m.mtimeNs = numero(campos, prefixo + "_mtime_ns", arquivo);
  return m;
}

std::string paraHex(const std::string& bytes) {
  static const char digitos[] = "0123456789abcdef";
  std::string h;
  h.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    h.push_back(digitos[c >> 4]);
    h.push_back(digitos[c & 15]);
  }
  return h;
}

std::optional<std::string> deHex(const std::string& h) {
  if (h.size() % 2 != 0) return std::nullopt;
  auto valor = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  std::string bytes;
  bytes.reserve(h.size() / 2);
  for (std::size_t i = 0; i < h.size(); i += 2) {
    const int alto = valor(h[i]), baixo = valor(h[i + 1]);
    if (alto < 0 || baixo < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(alto * 16 + baixo));
  }
  return bytes;
}

// Every field in its place: a record altered by hand or by a fault is
// worth nothing, however little is wrong with it.
Registro interpreta(const std::string& conteudo, const std::string& arquivo) {
  static const std::vector<std::string> conhecidos = {
      "versao", "gravacao", "gravacao_tamanho", "gravacao_mtime_ns", "gravacao_resumo", "idioma",
      "texto", "texto_tamanho", "texto_resumo", "parte", "pendente", "wav", "wav_tamanho", "wav_mtime_ns", "legendas"};
  std::map<std::string, std::string> campos;
  std::size_t inicio = 0;
  while (inicio < conteudo.size()) {
    std::size_t fim = conteudo.find('\n', inicio);
    if (fim == std::string::npos) danificado(arquivo, "termina no meio de uma linha");
    const std::string linha = conteudo.substr(inicio, fim - inicio);
    inicio = fim + 1;
    const std::size_t igual = linha.find('=');
    if (igual == std::string::npos) danificado(arquivo, "linha sem =");
    const std::string nome = linha.substr(0, igual);
    if (std::find(conhecidos.begin(), conhecidos.end(), nome) == conhecidos.end())
      danificado(arquivo, "campo desconhecido " + nome);
    if (!campos.emplace(nome, linha.substr(igual + 1)).second) danificado(arquivo, "campo repetido " + nome);
  }
  if (campos["versao"] != "1") danificado(arquivo, "versão desconhecida");
  Registro r;
  r.gravacao = retrato(campos, "gravacao", arquivo);
  r.resumoDaGravacao = texto(campos, "gravacao_resumo", arquivo);
  r.idioma = texto(campos, "idioma", arquivo);
  r.texto = texto(campos, "texto", arquivo);
  r.tamanhoDoTexto = numero(campos, "texto_tamanho", arquivo);
  r.resumoDoTexto = texto(campos, "texto_resumo", arquivo);
  r.parte = static_cast<int>(std::min<long long>(numero(campos, "parte", arquivo), 1 << 30));
  if (r.gravacao.caminho[0] != '/' || r.texto[0] != '/') danificado(arquivo, "caminho relativo");
  if (!estado::ehResumo(r.resumoDaGravacao) || !estado::ehResumo(r.resumoDoTexto)) danificado(arquivo, "resumo inválido");
  if (r.idioma.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") != std::string::npos)
    danificado(arquivo, "idioma inválido");
  if (r.parte == 0 && r.tamanhoDoTexto != 0) danificado(arquivo, "parte inválida");
  if (campos.count("pendente")) {
    std::optional<std::string> bytes = deHex(campos["pendente"]);
    if (!bytes || bytes->empty()) danificado(arquivo, "pendente inválido");
    r.pendente = std::move(*bytes);
  }
  if (campos.count("wav")) {
    r.wav = retrato(campos, "wav", arquivo);
    if (r.wav->caminho[0] != '/') danificado(arquivo, "caminho relativo");
  }
  if (campos.count("legendas")) {
    r.legendas = texto(campos, "legendas", arquivo);
    if (r.legendas != "srt" && r.legendas != "vtt") danificado(arquivo, "legendas inválidas");
  }
  return r;
}

std::vector<std::string> registros(const std::string& pasta) {
  std::vector<std::string> nomes;
  DIR* d = ::opendir(pasta.c_str());
  if (!d) return nomes;
  while (dirent* e = ::readdir(d)) {
    std::string nome = e->d_name;
    if (nome.size() > kExtensao.size() && nome.compare(nome.size() - kExtensao.size(), kExtensao.size(), kExtensao) == 0)
      nomes.push_back(pasta + "/" + nome);
  }
  ::closedir(d);
  return nomes;
}

}  // namespace

std::optional<Retrato> retratoDe(const std::string& caminho) {
  struct stat st{};
  if (::stat(caminho.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return Retrato{comum::absoluto(caminho), static_cast<long long>(st.st_size),
               static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

std::string resumoDaGravacao(const std::string& caminho) {
  const comum::Descritor f = abre(caminho);
  struct stat st{};
  if (::fstat(f.fd(), &st) != 0) throw erroDeArquivo("ler", caminho, errno);
  if (!S_ISREG(st.st_mode)) throw erroDeArquivo("ler", caminho, "não é um arquivo comum");
  const long long tamanho = st.st_size;
  estado::Resumo r;
  const std::string t = std::to_string(tamanho);
  r.acrescenta(t.data(), t.size());
  const long long primeiro = std::min(tamanho, kMegabyte);
  resume(f.fd(), 0, primeiro, r, caminho);
  const long long ultimo = std::min(tamanho - primeiro, kMegabyte);
  resume(f.fd(), tamanho - ultimo, ultimo, r, caminho);
  return r.hex();
}

std::optional<std::string> resumoDoInicio(const std::string& caminho, long long tamanho) {
  const comum::Descritor f = abre(caminho);
  estado::Resumo r;
  if (!resume(f.fd(), 0, tamanho, r, caminho)) return std::nullopt;
  return r.hex();
}

std::optional<Registro> le(const std::string& texto) {
  const std::string arquivo = arquivoDe(texto);
  std::optional<std::string> conteudo = comum::leArquivo(arquivo);
  if (!conteudo) return std::nullopt;
  Registro r = interpreta(*conteudo, arquivo);
  if (r.texto != texto) danificado(arquivo, "é de outro arquivo de texto");
  return r;
}

void grava(const Registro& r) {
  std::string s = "versao=1\n";
  escreveRetrato(s, "gravacao", r.gravacao);
  s += "gravacao_resumo=" + r.resumoDaGravacao + "\n";
  s += "idioma=" + r.idioma + "\n";
  s += "texto=" + r.texto + "\n";
  s += "texto_tamanho=" + std::to_string(r.tamanhoDoTexto) + "\n";
  s += "texto_resumo=" + r.resumoDoTexto + "\n";
  s += "parte=" + std::to_string(r.parte) + "\n";
  if (!r.pendente.empty()) s += "pendente=" + paraHex(r.pendente) + "\n";
  if (r.wav) escreveRetrato(s, "wav", *r.wav);
  if (!r.legendas.empty()) s += "legendas=" + r.legendas + "\n";
  estado::escreveAtomico(arquivoDe(r.texto), s);
}

void apaga(const std::string& texto) {
  try {
    const std::string arquivo = arquivoDe(texto);
    if (::unlink(arquivo.c_str()) != 0 && errno != ENOENT)
      throw erroDeArquivo("apagar", arquivo, errno);
  } catch (const std::exception& e) {
    comum::registraNoLog("Registro de progresso", e);
  }
}

std::optional<Registro> daGravacao(const std::string& gravacao) {
  const std::optional<std::string> pasta = estado::pastaSePossivel();
  if (!pasta) return std::nullopt;
  try {
    std::optional<Retrato> atual = retratoDe(gravacao);
    if (!atual) return std::nullopt;
    std::optional<std::string> resumo;
    for (const std::string& arquivo : registros(*pasta)) {
      Registro r;
      try {
        std::optional<std::string> conteudo = comum::leArquivo(arquivo);
        if (!conteudo) continue;
        r = interpreta(*conteudo, arquivo);
      } catch (const std::exception&) {
        continue;  // told when its own transcript comes up
      }
      if (r.gravacao != *atual) continue;
      if (!resumo) resumo = resumoDaGravacao(gravacao);
      if (r.resumoDaGravacao == *resumo) return r;
    }
  } catch (const std::exception& e) {
    comum::registraNoLog("Registro de progresso", e);
  }
  return std::nullopt;
}

bool textoConfere(const std::string& texto, int fd, long long tamanho) {
  if (!estado::pastaSePossivel()) return false;
  try {
    const std::string absoluto = comum::absoluto(texto);
    std::optional<Registro> r;
    try {
      r = le(absoluto);
    } catch (const Falha& f) {
      if (f.tipo == TipoDeFalha::RegistroDanificado) apaga(absoluto);
      throw;
    }
    if (!r) return false;
    const long long cauda = tamanho - r->tamanhoDoTexto;
    if (cauda < 0 || cauda > static_cast<long long>(r->pendente.size())) return false;
    estado::Resumo inicio;
    if (!resume(fd, 0, r->tamanhoDoTexto, inicio, texto) || inicio.hex() != r->resumoDoTexto) return false;
    std::string fim(static_cast<std::size_t>(cauda), '\0');
    for (long long lido = 0; lido < cauda;) {
      const ssize_t n = ::pread(fd, fim.data() + lido, static_cast<std::size_t>(cauda - lido), r->tamanhoDoTexto + lido);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw erroDeArquivo("ler", texto, errno);
      if (n == 0) return false;
      lido += n;
    }
    return r->pendente.compare(0, fim.size(), fim) == 0;
  } catch (const std::exception& e) {
    comum::registraNoLog("Registro de progresso", e);
    return false;
  }
}

void limpaAntigos(int dias) {
  const std::optional<std::string> pastaDoEstado = estado::pastaSePossivel();
  if (!pastaDoEstado) return;
  try {
    const std::string& pasta = *pastaDoEstado;
    const std::time_t limite = std::time(nullptr) - static_cast<std::time_t>(dias) * 24 * 3600;
    DIR* d = ::opendir(pasta.c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
      const std::string nome = e->d_name;
      if (nome == "." || nome == "..") continue;
      const std::string caminho = pasta + "/" + nome;
      struct stat st{};
      if (::lstat(caminho.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_mtime >= limite) continue;
      if (nome.size() > 6 && nome.compare(nome.size() - 6, 6, ".trava") == 0) {
        // A lock someone holds right now is not ours to take away.
        const comum::Descritor f(::open(caminho.c_str(), O_RDONLY | O_CLOEXEC));
        if (f.aberto() && ::flock(f.fd(), LOCK_EX | LOCK_NB) == 0) ::unlink(caminho.c_str());
        continue;
      }
      // Records of conversions nobody came back to, and temporaries of a
      // write that never finished; the list of transcripts stays.
      if (nome.find(kExtensao) != std::string::npos || nome.find(".tmp") != std::string::npos)
        ::unlink(caminho.c_str());
    }
    ::closedir(d);
  } catch (const std::exception& e) {
    comum::registraNoLog("Limpeza dos registros antigos", e);
  }
}

}  // namespace progresso
