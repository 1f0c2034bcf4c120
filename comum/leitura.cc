#include "comum/leitura.h"

#include <fcntl.h>

#include <cerrno>

#include "comum/arquivos.h"
#include "comum/descritor.h"
#include "comum/erro_sistema.h"
#include "comum/falha.h"

namespace comum {

namespace {

[[noreturn]] void falha(const std::string& oQue, const std::string& caminho, int erro) {
  throw Falha("ErroDeArquivo", oQue + " " + caminho + ": " + textoDoErro(erro) + ".");
}

}  // namespace

std::optional<std::string> leArquivo(const std::string& caminho) {
  Descritor f(::open(caminho.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!f.aberto()) {
    if (errno == ENOENT) return std::nullopt;
    falha("Não foi possível abrir", caminho, errno);
  }
  std::string conteudo;
  const int erro = leTudo(f.fd(), conteudo);
  if (erro != 0) falha("Não foi possível ler", caminho, erro);
  return conteudo;
}

}  // namespace comum
