#include "converter/nomes.h"

#include <dirent.h>
#include <sys/stat.h>

#include <utf8proc.h>

#include <vector>

#include "comum/caminhos.h"
#include "comum/utf8.h"

namespace nomes {

namespace {

bool existe(const std::string& caminho) {
  struct stat st;
  return lstat(caminho.c_str(), &st) == 0;
}

bool ehArquivoRegular(const std::string& caminho) {
  struct stat st;
  return stat(caminho.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> componentes(const std::string& caminho) {
  std::vector<std::string> partes;
  std::string atual;
  for (char c : caminho) {
    if (c == '/') {
      partes.push_back(atual);
      atual.clear();
    } else {
      atual += c;
    }
  }
  partes.push_back(atual);
  return partes;
}

}  // namespace

std::string minusculas(const std::string& texto) {
  std::string saida;
  saida.reserve(texto.size());
  comum::paraCadaCaractere(texto, [&](utf8proc_int32_t cp, std::string_view bytes) {
    if (cp < 0) {  // not UTF-8: keep the byte
      saida += bytes;
      return;
    }
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t m = utf8proc_encode_char(utf8proc_tolower(cp), buf);
    saida.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(m));
  });
  return saida;
}

std::optional<std::string> entradaSemCaixa(const std::string& pasta, const std::string& procurado,
                                           const std::function<bool(const std::string&)>& aceita) {
  DIR* d = opendir(pasta.empty() ? "." : pasta.c_str());
  if (!d) return std::nullopt;
  std::optional<std::string> achado;
  int quantos = 0;
  while (dirent* e = readdir(d)) {
    const std::string nome = e->d_name;
    if (nome == "." || nome == ".." || minusculas(nome) != procurado || (aceita && !aceita(nome))) continue;
    achado = nome;
    ++quantos;
  }
  closedir(d);
  if (quantos != 1) return std::nullopt;
  return achado;
}

std::optional<std::string> localiza(const std::string& minusculo, const std::string& digitado) {
  if (minusculo.empty()) return std::nullopt;
  if (ehArquivoRegular(minusculo)) return minusculo;
  if (ehArquivoRegular(digitado)) return digitado;

  std::vector<std::string> partes = componentes(minusculo);
  std::string caminho;
  for (size_t i = 0; i < partes.size(); ++i) {
    const std::string& parte = partes[i];
    std::string prefixo = (i == 0) ? "" : caminho + "/";
    if (parte.empty() || parte == "." || parte == "..") {
      caminho = prefixo + parte;
      continue;
    }
    if (existe(prefixo + parte)) {
      caminho = prefixo + parte;
      continue;
    }
    auto entrada = entradaSemCaixa(i == 0 ? "." : (caminho.empty() ? "/" : caminho), parte);
    if (!entrada) return std::nullopt;
    caminho = prefixo + *entrada;
  }
  if (!ehArquivoRegular(caminho)) return std::nullopt;
  return caminho;
}

std::string caminhoDoTexto(const std::string& caminho) { return caminhoCom(caminho, ".txt"); }

std::string caminhoCom(const std::string& caminho, const std::string& extensao) {
  const comum::PartesDoCaminho partes = comum::separa(caminho);
  const size_t ponto = partes.nome.rfind('.');
  if (ponto == std::string::npos) return caminho + extensao;
  return partes.pasta + partes.nome.substr(0, ponto) + extensao;
}

}  // namespace nomes
