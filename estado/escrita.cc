/*
 * Replaces a file whole through a synced temporary beside it, renamed over the target, removing
 * the temporary on any failure.
 */
#include "estado/escrita.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "comum/arquivos.h"
#include "comum/descritor.h"
#include "comum/erro_sistema.h"

using comum::erroDeArquivo;

namespace estado {

void escreveAtomico(const std::string& caminho, const std::string& conteudo) {
  std::random_device semente;
  // A random suffix of up to six digits keeps two writers of the same record from sharing one
  // temporary.
  const std::string temporario = caminho + ".tmp" + std::to_string(semente() % 1000000);
  // O_EXCL makes a name clash fail as a creation error rather than write into someone else's
  // temporary.
  comum::Descritor f(::open(temporario.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!f.aberto()) throw erroDeArquivo("criar", temporario, errno);
  try {
    if (int erro = comum::escreveTudo(f.fd(), conteudo); erro != 0) throw erroDeArquivo("escrever", temporario, erro);
    // Synced before the rename, so the new name never points at content that is not yet on disk.
    if (::fsync(f.fd()) != 0) throw erroDeArquivo("gravar em disco", temporario, errno);
  } catch (...) {
    f.fecha();
    ::unlink(temporario.c_str());
    throw;
  }
  // A failing close can still report a lost write, so it is checked before the rename makes the
  // file visible.
  const int erroAoFechar = f.fecha() != 0 ? errno : 0;
  if (erroAoFechar != 0 || ::rename(temporario.c_str(), caminho.c_str()) != 0) {
    const int erro = erroAoFechar != 0 ? erroAoFechar : errno;
    ::unlink(temporario.c_str());
    throw erroDeArquivo("gravar", caminho, erro);
  }
}

}  // namespace estado
