/*
 * Runs a program on a pseudo-terminal made by forkpty and keeps everything it writes in one
 * growing buffer, which only le fills. espera searches that buffer from a moving mark and advances
 * the mark past each match, so successive waits see successive output, and saidaDesdeUltima reads
 * from the same mark. aguardaFim reaps the child once and stores its raw status, which later calls
 * and the destructor consult: the destructor kills and reaps only a child that was never reaped.
 * fecha closes both terminal descriptors, after which modo has nothing to query and throws.
 */
#include "support/pty.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace teste {

namespace {
using Relogio = std::chrono::steady_clock;

// Turns a raw waitpid status into the shell's convention: a normal exit gives its code, death by a
// signal gives 128 plus the signal (SIGKILL, 9, gives 137), and anything else gives -1.
int statusDeSaida(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}
}  // namespace

Pty::Pty(const std::string& programa, const std::vector<std::string>& args,
         const std::string& dir, const std::vector<std::string>& env, int cols, int rows) {
  // The size is set at creation, so the program's first query of its terminal already sees cols x
  // rows.
  winsize w{};
  w.ws_col = static_cast<unsigned short>(cols);
  w.ws_row = static_cast<unsigned short>(rows);
  pid_ = ::forkpty(&mestre_, nullptr, nullptr, &w);
  if (pid_ < 0) throw std::runtime_error(std::string("forkpty falhou: ") + std::strerror(errno));
  // Child side: a directory that cannot be entered ends it with 126 and a failed execv with 127,
  // which the parent then sees as exit statuses; execv does no PATH search, so programa must be a
  // path.
  if (pid_ == 0) {
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) _exit(126);
    // putenv keeps the pointer it is given inside the environment, so each entry is copied to
    // outlive this loop.
    for (const auto& e : env) ::putenv(::strdup(e.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(programa.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(programa.c_str(), argv.data());
    _exit(127);
  }
  ::fcntl(mestre_, F_SETFD, FD_CLOEXEC);
  // The slave stays open here too, so the terminal (and the mode a program
  // leaves on it) outlives the program and can be inspected afterwards.
  escravo_ = ::open(::ptsname(mestre_), O_RDWR | O_NOCTTY | O_CLOEXEC);
}

Pty::~Pty() {
  // status_ stays -1 until aguardaFim reaps the child, so only a program not yet reaped is killed
  // and then waited for, leaving no zombie.
  if (status_ < 0 && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int s;
    ::waitpid(pid_, &s, 0);
  }
  if (escravo_ >= 0) ::close(escravo_);
  if (mestre_ >= 0) ::close(mestre_);
}

void Pty::escreve(std::string_view bytes) {
  while (!bytes.empty()) {
    // Loops over partial writes until every byte is taken; a zero return is treated as failure,
    // since retrying it would never end.
    ssize_t n = ::write(mestre_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error(std::string("escrita no pty falhou: ") + std::strerror(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Pty::le(std::chrono::milliseconds limite) {
  // Waits at most limite, then reads one chunk of up to 4096 bytes; a timeout, an error or a
  // hang-up without data adds nothing, and limite zero makes it a non-blocking probe.
  pollfd p{mestre_, POLLIN, 0};
  int r = ::poll(&p, 1, static_cast<int>(limite.count()));
  if (r <= 0 || !(p.revents & POLLIN)) return;
  char buf[4096];
  ssize_t n = ::read(mestre_, buf, sizeof buf);
  if (n > 0) saida_.append(buf, static_cast<std::size_t>(n));
}

bool Pty::espera(std::string_view texto, std::chrono::milliseconds limite) {
  const auto fim = Relogio::now() + limite;
  for (;;) {
    // Searching from marca_ means text before the previous match never counts again: two identical
    // prompts are matched one after the other.
    const auto pos = saida_.find(texto, marca_);
    if (pos != std::string::npos) {
      marca_ = pos + texto.size();
      return true;
    }
    const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(fim - Relogio::now());
    if (resta.count() <= 0) return false;
    // Reads in slices of at most 100 ms so the deadline is checked again even while no output
    // arrives.
    le(std::min(resta, std::chrono::milliseconds(100)));
  }
}

std::string Pty::saida() {
  // Drains until a zero-timeout read adds nothing; starting antes at SIZE_MAX forces the first
  // read.
  for (std::size_t antes = SIZE_MAX; antes != saida_.size();) {
    antes = saida_.size();
    le(std::chrono::milliseconds(0));
  }
  return saida_;
}

std::string Pty::saidaDesdeUltima() {
  le(std::chrono::milliseconds(0));
  // Leaves marca_ where it is, so a later espera still searches from the previous match.
  return saida_.substr(marca_);
}

int Pty::aguardaFim(std::chrono::milliseconds limite) {
  if (status_ >= 0) return statusDeSaida(status_);
  const auto fim = Relogio::now() + limite;
  for (;;) {
    int s;
    // WNOHANG polls instead of blocking, so the loop can keep reading between checks.
    pid_t r = ::waitpid(pid_, &s, WNOHANG);
    if (r == pid_) {
      status_ = s;
      // One last read picks up output written just before the exit.
      le(std::chrono::milliseconds(0));
      return statusDeSaida(s);
    }
    // On timeout status_ stays -1, so a later call waits again and the destructor still kills the
    // program.
    if (Relogio::now() >= fim) return -1;
    le(std::chrono::milliseconds(20));  // keep draining so the program never blocks on output
  }
}

void Pty::fecha() {
  // Pending output is read first, since it can no longer be read once the master is closed.
  le(std::chrono::milliseconds(0));
  if (escravo_ >= 0) ::close(escravo_);
  if (mestre_ >= 0) ::close(mestre_);
  // Setting both to -1 keeps the destructor from closing them a second time.
  escravo_ = mestre_ = -1;
}

termios Pty::modo() {
  termios t{};
  // Prefers the slave, the side whose mode the program set; after fecha both are -1 and tcgetattr
  // fails, which throws.
  if (::tcgetattr(escravo_ >= 0 ? escravo_ : mestre_, &t) != 0) {
    throw std::runtime_error(std::string("tcgetattr falhou: ") + std::strerror(errno));
  }
  return t;
}

}  // namespace teste
