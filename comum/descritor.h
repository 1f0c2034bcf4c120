// An open file descriptor with one owner, closed when the owner goes, so no
// path out of a function (a failure above all) leaves it open.
#pragma once

#include <string>

namespace comum {

// Owns `fd` (or nothing, -1). Moving hands the descriptor over; copying is
// refused, so it is closed exactly once. Not safe to use from two threads at
// once; the descriptor itself may be read at the same time through
// positioned calls (pread), as a shared std::shared_ptr<Descritor> does.
class Descritor {
 public:
  Descritor() = default;
  explicit Descritor(int fd) noexcept : fd_(fd) {}
  // Closes, ignoring close's own failure: where that must be heard, call
  // fecha() first.
  ~Descritor();
  Descritor(Descritor&& outro) noexcept;
  Descritor& operator=(Descritor&& outro) noexcept;
  Descritor(const Descritor&) = delete;
  Descritor& operator=(const Descritor&) = delete;

  int fd() const { return fd_; }
  bool aberto() const { return fd_ >= 0; }

  // Closes now and owns nothing after. Returns close's result: 0, or -1 with
  // errno set (a network file system reports write errors here). Nothing
  // open gives 0.
  int fecha();

  // The open file's size in bytes; -1 when it cannot be had.
  long long tamanho() const;

 private:
  int fd_ = -1;
};

// `caminho` opened to read, never waiting on it (a FIFO, a device) nor
// taking it as the controlling terminal; nothing open on failure, with
// errno set.
Descritor abreParaLerSemEsperar(const std::string& caminho);

}  // namespace comum
