/*
 * Reads a whole file through Descritor and leTudo, giving nullopt for a missing file and a thrown
 * ErroDeArquivo for any other open or read failure.
 */
#include "comum/leitura.h"

#include <fcntl.h>

#include <cerrno>

#include "comum/arquivos.h"
#include "comum/descritor.h"
#include "comum/erro_sistema.h"

namespace comum {

std::optional<std::string> leArquivo(const std::string& caminho) {
  Descritor f(::open(caminho.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!f.aberto()) {
    if (errno == ENOENT) return std::nullopt;
    throw erroDeArquivo("abrir", caminho, errno);
  }
  std::string conteudo;
  const int erro = leTudo(f.fd(), conteudo);
  if (erro != 0) throw erroDeArquivo("ler", caminho, erro);
  return conteudo;
}

}  // namespace comum
