/*
 * Takes an exclusive flock on a state-folder file, created owner-only if absent, retrying the call
 * whenever a signal interrupts it.
 */
#include "estado/trava.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "comum/erro_sistema.h"

using comum::erroDeArquivo;

namespace estado {

Trava::Trava(const std::string& arquivo, bool esperar) {
  comum::Descritor f(::open(arquivo.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!f.aberto()) throw erroDeArquivo("abrir a trava", arquivo, errno);
  int r;
  while ((r = ::flock(f.fd(), LOCK_EX | (esperar ? 0 : LOCK_NB))) != 0 && errno == EINTR) {
  }
  if (r != 0) {
    const int erro = errno;
    f.fecha();
    // When not waiting and the lock is held elsewhere, the descriptor stays closed, so tomada()
    // reports false instead of a throw.
    if (erro == EWOULDBLOCK) return;
    throw erroDeArquivo("travar", arquivo, erro);
  }
  arquivo_ = std::move(f);
}

}  // namespace estado
