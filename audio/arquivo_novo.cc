#include "audio/arquivo_novo.h"

#include "comum/arquivos.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

#include "audio/erros.h"
#include "comum/erro_sistema.h"

using comum::erroDeArquivo;
using comum::nomeNumerado;

namespace audio {

namespace {

std::atomic<bool> semTmpfile{false};

// Hidden names to remove when the program ends. The signal handler may only
// read these, so each place is a fixed buffer with an atomic state.
enum : int { kLivre = 0, kOcupada = 1, kPronta = 2 };
struct Vaga {
  std::atomic<int> estado{kLivre};
  char caminho[PATH_MAX];
};
constexpr int kVagas = 64;
std::array<Vaga, kVagas> vagas;

constexpr std::array<int, 4> kSinais = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction anteriores[NSIG];
std::mutex travaTratadores;

// Async-signal-safe: only unlink.
void apagaOcultos() {
  for (Vaga& v : vagas)
    if (v.estado.load() == kPronta) unlink(v.caminho);
}

void aoSair() { apagaOcultos(); }

void aoSinal(int sinal, siginfo_t* info, void* contexto) {
  const int errnoSalvo = errno;
  apagaOcultos();
  // Whoever had the signal before still gets it (the console restores the
  // terminal, then dies by it).
  const struct sigaction& a = anteriores[sinal];
  if (a.sa_flags & SA_SIGINFO) {
    if (a.sa_sigaction) a.sa_sigaction(sinal, info, contexto);
  } else if (a.sa_handler == SIG_DFL) {
    struct sigaction padrao{};
    padrao.sa_handler = SIG_DFL;
    sigemptyset(&padrao.sa_mask);
    sigaction(sinal, &padrao, nullptr);
    raise(sinal);  // delivered with the default action once we return
  } else if (a.sa_handler != SIG_IGN) {
    a.sa_handler(sinal);
  }
  errno = errnoSalvo;
}

bool ehNosso(const struct sigaction& a) {
  return (a.sa_flags & SA_SIGINFO) && a.sa_sigaction == aoSinal;
}

// Puts the handler in place, in front of whatever is there now. Called on
// every hidden file, since others (the console) may have put theirs over it
// since the last one.
void garanteTratadores() {
  std::lock_guard trava(travaTratadores);
  static bool saidaRegistrada = false;
  if (!saidaRegistrada) {
    std::atexit(aoSair);
    saidaRegistrada = true;
  }
  for (int sinal : kSinais) {
    struct sigaction atual{};
    if (sigaction(sinal, nullptr, &atual) != 0 || ehNosso(atual)) continue;
    // An ignored signal (SIGHUP under nohup) does not end the program.
    if (!(atual.sa_flags & SA_SIGINFO) && atual.sa_handler == SIG_IGN) continue;
    anteriores[sinal] = atual;
    struct sigaction nosso{};
    nosso.sa_sigaction = aoSinal;
    nosso.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&nosso.sa_mask);
    for (int s : kSinais) sigaddset(&nosso.sa_mask, s);
    sigaction(sinal, &nosso, nullptr);
  }
}

int registra(const std::string& caminho) {
  if (caminho.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kVagas; ++i) {
    int livre = kLivre;
    if (!vagas[i].estado.compare_exchange_strong(livre, kOcupada)) continue;
    std::memcpy(vagas[i].caminho, caminho.c_str(), caminho.size() + 1);
    vagas[i].estado.store(kPronta);
    return i;
  }
  return -1;
}

void libera(int vaga) {
  if (vaga < 0) return;
  vagas[static_cast<size_t>(vaga)].estado.store(kOcupada);
  vagas[static_cast<size_t>(vaga)].caminho[0] = '\0';
  vagas[static_cast<size_t>(vaga)].estado.store(kLivre);
}

std::string pastaDe(const std::string& caminho) {
  size_t barra = caminho.rfind('/');
  if (barra == std::string::npos) return ".";
  if (barra == 0) return "/";
  return caminho.substr(0, barra);
}

std::string ocultoPara(const std::string& destino) {
  static const char kLetras[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 gerador{std::random_device{}()};
  std::uniform_int_distribution<int> letra(0, sizeof kLetras - 2);
  size_t barra = destino.rfind('/');
  std::string pasta = barra == std::string::npos ? "" : destino.substr(0, barra + 1);
  std::string base = barra == std::string::npos ? destino : destino.substr(barra + 1);
  std::string sufixo;
  for (int i = 0; i < 6; ++i) sufixo += kLetras[letra(gerador)];
  return pasta + "." + base + "." + sufixo;
}

// Gives the hidden file `oculto` the name `nome` unless something holds it.
// Returns 0 or -1 with errno, EEXIST when the name is taken.
int ligaOculto(const std::string& oculto, const std::string& nome) {
  if (link(oculto.c_str(), nome.c_str()) == 0) {
    unlink(oculto.c_str());
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK) return -1;
  // No hard links (vfat, exFAT): a rename that refuses to replace.
  if (renameat2(AT_FDCWD, oculto.c_str(), AT_FDCWD, nome.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
  // Neither: take the name with an exclusive create, then put the file over
  // what is now our own empty file.
  int reserva = open(nome.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (reserva < 0) return -1;
  close(reserva);
  if (rename(oculto.c_str(), nome.c_str()) == 0) return 0;
  const int erro = errno;
  unlink(nome.c_str());
  errno = erro;
  return -1;
}

}  // namespace

void simulaSistemaSemTmpfile(bool sim) { semTmpfile = sim; }

ArquivoNovo::ArquivoNovo(const std::string& destino) : destino_(destino) {
  if (!semTmpfile) {
    fd_ = open(pastaDe(destino).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd_ >= 0) return;
    // Kernels and file systems without O_TMPFILE say so in these ways.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOSYS)
      throw erroDeArquivo("gravar", destino, errno);
  }
  garanteTratadores();
  for (int tentativa = 0; tentativa < 100; ++tentativa) {
    std::string oculto = ocultoPara(destino);
    // Registered before it exists, so no signal finds it unregistered.
    vaga_ = registra(oculto);
    if (vaga_ < 0)
      throw erroDeArquivo("gravar", destino, "há arquivos temporários demais abertos");
    fd_ = open(oculto.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      oculto_ = oculto;
      return;
    }
    const int erro = errno;
    libera(vaga_);
    vaga_ = -1;
    if (erro != EEXIST) throw erroDeArquivo("gravar", destino, erro);
  }
  throw erroDeArquivo("gravar", destino, "nenhum nome temporário livre");
}

ArquivoNovo::~ArquivoNovo() {
  if (fd_ >= 0) close(fd_);
  if (!oculto_.empty() && !nomeado_) unlink(oculto_.c_str());
  libera(vaga_);
}

std::string ArquivoNovo::nomeia(bool outroNome) {
  const bool anonimo = oculto_.empty();
  if (!anonimo) {
    // Network file systems report write errors when the file is closed.
    const int r = close(fd_);
    fd_ = -1;
    if (r != 0) throw erroDeArquivo("gravar", destino_, errno);
  }
  const std::string proprio = "/proc/self/fd/" + std::to_string(fd_);
  for (int n = 0; n < 10000; ++n) {
    const std::string nome = nomeNumerado(destino_, n);
    int r;
    if (anonimo) {
      r = linkat(AT_FDCWD, proprio.c_str(), AT_FDCWD, nome.c_str(), AT_SYMLINK_FOLLOW);
      // Without /proc, only a privileged process can name the descriptor itself.
      if (r != 0 && errno == ENOENT && access("/proc/self/fd", F_OK) != 0)
        r = linkat(fd_, "", AT_FDCWD, nome.c_str(), AT_EMPTY_PATH);
    } else {
      r = ligaOculto(oculto_, nome);
    }
    if (r == 0) {
      nomeado_ = true;
      if (anonimo) {
        const int fechou = close(fd_);
        fd_ = -1;
        if (fechou != 0) {
          const int erro = errno;
          unlink(nome.c_str());
          throw erroDeArquivo("gravar", destino_, erro);
        }
      }
      return nome;
    }
    if (errno != EEXIST) throw erroDeArquivo("gravar", destino_, errno);
    if (!outroNome) throw erroDeArquivo("gravar", destino_, EEXIST);
  }
  throw erroDeArquivo("gravar", destino_, "nenhum nome livre");
}

}  // namespace audio
