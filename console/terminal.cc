/*
 * Puts the terminal into raw mode and makes sure its original mode comes back on every way out.
 * entraModoCru copies the saved and raw termios into a file-scope guard before switching, so
 * atexit, the terminate handler and the signal handlers can restore it without reaching the
 * Terminal object. restaura and the destructor disarm that guard first, so nothing restores twice.
 * SIGTSTP hands the shell the original mode and takes raw mode back on resume. SIGWINCH only sets
 * a flag that mudouDeTamanho consumes.
 */
#include "console/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

#include "comum/erro_sistema.h"
#include "comum/falha.h"

namespace _zuvo {

namespace {

// What the signal handlers need, kept where they can reach it safely.
struct Guarda {
  // Every reader tests ativo first; it is cleared before fd or the modes change, so a handler
  // landing mid-update finds nothing to restore.
  volatile std::sig_atomic_t ativo = 0;
  int fd = -1;
  termios original{};
  termios cru{};
};
Guarda guarda;
volatile std::sig_atomic_t redimensionado = 0;
std::terminate_handler terminateAnterior = nullptr;

// Async-signal-safe: only tcsetattr and write.
void restauraGuardado() {
  if (!guarda.ativo) return;
  // Cleared before restoring, so a later caller (atexit after a signal, terminate after restaura)
  // does nothing.
  guarda.ativo = 0;
  static const char kNormal[] = "\x1b[0m";
  ssize_t ignorado = ::write(guarda.fd, kNormal, sizeof kNormal - 1);
  (void)ignorado;
  ::tcsetattr(guarda.fd, TCSANOW, &guarda.original);
}

void aoSinalFatal(int sinal) {
  const int errnoSalvo = errno;
  restauraGuardado();
  // With the default action back, the re-raise ends the process by the same signal, so the parent
  // sees the real cause instead of a normal exit.
  std::signal(sinal, SIG_DFL);
  std::raise(sinal);  // delivered with the default action once we return
  errno = errnoSalvo;
}

void instalaTratador(int sinal, void (*tratador)(int)) {
  struct sigaction anterior{};
  ::sigaction(sinal, nullptr, &anterior);
  if (anterior.sa_handler == SIG_IGN) return;  // e.g. SIGHUP under nohup: keep ignoring
  struct sigaction sa{};
  sa.sa_handler = tratador;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(sinal, &sa, nullptr);
}

void aoParar(int) {
  // Ctrl+Z: give the shell a sane terminal, stop, and take raw mode back on return.
  const int errnoSalvo = errno;
  // Decides both whether to leave raw mode now and whether to take it back after the stop.
  const bool estavaCru = guarda.ativo;
  if (estavaCru) ::tcsetattr(guarda.fd, TCSANOW, &guarda.original);
  std::signal(SIGTSTP, SIG_DFL);
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &s, nullptr);
  std::raise(SIGTSTP);
  // std::signal above left the default action in place, so the handler must be put back for the
  // next Ctrl+Z.
  instalaTratador(SIGTSTP, aoParar);
  if (estavaCru && guarda.ativo) ::tcsetattr(guarda.fd, TCSANOW, &guarda.cru);
  errno = errnoSalvo;
}

void aoRedimensionar(int) { redimensionado = 1; }

// Chains to any earlier terminate handler; abort follows in case there was none or it returned.
void aoTerminar() {
  restauraGuardado();
  if (terminateAnterior) terminateAnterior();
  std::abort();
}

void instalaGuardasUmaVez() {
  // Handlers read only the global guard, so one installation serves every Terminal created later.
  static bool instaladas = false;
  if (instaladas) return;
  instaladas = true;
  std::atexit(restauraGuardado);
  terminateAnterior = std::set_terminate(aoTerminar);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT}) instalaTratador(s, aoSinalFatal);
  instalaTratador(SIGTSTP, aoParar);
  instalaTratador(SIGWINCH, aoRedimensionar);
}

}  // namespace

FdsDoTerminal abreTerminalControlador() {
  // /dev/tty reaches the terminal even when standard input or output is redirected; the same
  // descriptor serves both ways.
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) return {fd, fd, true};
  // Saved before isatty, which may overwrite errno, so the message reports the open failure.
  const int erro = errno;
  if (::isatty(0) && ::isatty(1)) return {0, 1, false};
  throw comum::Falha(comum::TipoDeFalha::ErroDoTerminal,
                     "não foi possível abrir o terminal (/dev/tty: " + comum::textoDoErro(erro) +
                         "; a entrada e a saída padrão não são um terminal)");
}

Terminal::Terminal(int entrada, int saida, bool proprios)
    : entrada_(entrada), saida_(saida), proprios_(proprios) {}

Terminal::~Terminal() {
  restaura();
  if (proprios_) {
    ::close(entrada_);
    if (saida_ != entrada_) ::close(saida_);
  }
}

void Terminal::entraModoCru() {
  if (cru_ || !::isatty(entrada_)) return;
  if (::tcgetattr(entrada_, &original_) != 0) return;
  termios t = original_;
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  t.c_iflag |= IUTF8;
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  t.c_lflag |= ISIG;
  t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8;
  // A read blocks until at least one byte arrives, with no timeout.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;

  instalaGuardasUmaVez();
  guarda.ativo = 0;  // never let a handler see half-written state
  guarda.fd = entrada_;
  guarda.original = original_;
  guarda.cru = t;
  guarda.ativo = 1;
  if (::tcsetattr(entrada_, TCSADRAIN, &t) != 0) {
    guarda.ativo = 0;
    return;
  }
  cru_ = true;
}

void Terminal::restaura() {
  if (!cru_) return;
  cru_ = false;
  // Disarms the guard only when it holds this terminal's descriptor.
  if (guarda.ativo && guarda.fd == entrada_) guarda.ativo = 0;
  envia("\x1b[0m");
  ::tcsetattr(entrada_, TCSADRAIN, &original_);
}

void Terminal::envia(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(saida_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      // A non-blocking output that is full: waits up to a second for room, then tries again.
      pollfd p{saida_, POLLOUT, 0};
      ::poll(&p, 1, 1000);
    } else {
      return;  // hung up or closed: nobody is there to see it
    }
  }
}

void Terminal::tamanho(int& colunas, int& linhas) const {
  winsize w{};
  // Asks the output first, then the input; a reported size of zero is treated like a failure.
  if ((::ioctl(saida_, TIOCGWINSZ, &w) == 0 || ::ioctl(entrada_, TIOCGWINSZ, &w) == 0) &&
      w.ws_col > 0 && w.ws_row > 0) {
    colunas = w.ws_col;
    linhas = w.ws_row;
  } else {
    colunas = 80;
    linhas = 24;
  }
}

bool Terminal::mudouDeTamanho() {
  // A resize landing between the test and the clearing is not lost, since true is returned anyway
  // and the caller reads the size afresh.
  if (!redimensionado) return false;
  redimensionado = 0;
  return true;
}

}  // namespace _zuvo
