/*
 * The owned descriptor is closed by the destructor, by move assignment and by fecha; a moved-from
 * object and fecha both leave fd_ at -1, so no descriptor is closed twice.
 */
#include "comum/descritor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace comum {

Descritor::~Descritor() {
  if (fd_ >= 0) ::close(fd_);
}

Descritor::Descritor(Descritor&& outro) noexcept : fd_(outro.fd_) { outro.fd_ = -1; }

Descritor& Descritor::operator=(Descritor&& outro) noexcept {
  if (this != &outro) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = outro.fd_;
    outro.fd_ = -1;
  }
  return *this;
}

int Descritor::fecha() {
  if (fd_ < 0) return 0;
  const int r = ::close(fd_);
  fd_ = -1;
  return r;
}

// With nothing open, fstat fails on -1, so the answer is -1.
long long Descritor::tamanho() const {
  struct stat st{};
  return ::fstat(fd_, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

Descritor abreParaLerSemEsperar(const std::string& caminho) {
  return Descritor(::open(caminho.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
}

}  // namespace comum
