/*
 * Keeps the program's state folder and the small tools that work on it. The folder is built under
 * the XDG state home, creating each missing level with mode 0700, and pastaSePossivel turns a
 * failure into nothing with a single warning per run. Resumo is a 64-bit FNV-1a digest that resumo
 * applies to a string. escreveAtomico writes to a temporary, syncs it and renames it over the
 * target, and le returns a missing file as nothing. Trava owns one descriptor that holds an
 * exclusive flock, and moving a Trava hands that descriptor over.
 */
#include "converter/estado.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <cstdlib>
#include <random>

#include "comum/arquivos.h"
#include "comum/erro_sistema.h"
#include "comum/falha.h"

using comum::erroDeArquivo;
using comum::escreveTudo;
using comum::leTudo;
using comum::pastaXdg;

namespace estado {

namespace {

// mkdir -p, each new folder private to the user.
void criaPastas(const std::string& caminho) {
  // Every prefix that ends before a slash is tried, and then the whole path: "/a/b" tries "/a" and
  // then "/a/b". Starting at 1 keeps a leading slash from giving an empty prefix.
  for (std::size_t i = 1; i <= caminho.size(); ++i) {
    if (i < caminho.size() && caminho[i] != '/') continue;
    const std::string parcial = caminho.substr(0, i);
    // EEXIST passes at every level, so a file standing where a folder should be gets through here
    // and is caught by the check below.
    if (::mkdir(parcial.c_str(), 0700) != 0 && errno != EEXIST)
      throw erroDeArquivo("criar a pasta", parcial, errno);
  }
  struct stat st{};
  // The final stat confirms that the full path exists and is a folder, whoever created it.
  if (::stat(caminho.c_str(), &st) != 0) throw erroDeArquivo("usar a pasta", caminho, errno);
  if (!S_ISDIR(st.st_mode)) throw erroDeArquivo("usar a pasta", caminho, ENOTDIR);
}

}  // namespace

std::string pasta() {
  const std::string p = pastaXdg(std::getenv("XDG_STATE_HOME"), ".local/state") + "/falatexo";
  criaPastas(p);
  return p;
}

void Resumo::acrescenta(const char* dados, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    // FNV-1a order is to xor the byte first and then multiply by the prime, with unsigned overflow
    // wrapping modulo 2^64.
    h_ ^= static_cast<unsigned char>(dados[i]);
    h_ *= 1099511628211ull;
  }
}

std::string Resumo::hex() const {
  char buf[17];
  // Always 16 zero-padded hex digits, plus the terminator, which fills buf exactly.
  std::snprintf(buf, sizeof buf, "%016llx", h_);
  return buf;
}

std::optional<std::string> pastaSePossivel() {
  // Static, so only the first failure in a process prints anything; later failures still return
  // nothing.
  static bool avisado = false;
  try {
    return pasta();
  } catch (const std::exception& e) {
    if (!avisado) {
      avisado = true;
      std::fprintf(stderr,
                   "Pasta de estado indisponível: %s O programa segue sem ela: cada texto vai para "
                   "um nome livre e uma conversão interrompida não poderá ser retomada.\n",
                   e.what());
      std::fflush(stderr);
    }
    return std::nullopt;
  }
}

std::string resumo(const std::string& texto) {
  Resumo r;
  r.acrescenta(texto.data(), texto.size());
  return r.hex();
}

void escreveAtomico(const std::string& caminho, const std::string& conteudo) {
  std::random_device semente;
  // The random suffix (0 to 999999) keeps concurrent writers apart, and O_EXCL below makes a clash
  // fail as "criar" instead of two writers sharing one file.
  const std::string temporario = caminho + ".tmp" + std::to_string(semente() % 1000000);
  const int fd = ::open(temporario.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw erroDeArquivo("criar", temporario, errno);
  try {
    if (int erro = escreveTudo(fd, conteudo); erro != 0) throw erroDeArquivo("escrever", temporario, erro);
    // The data is synced before the rename, so the name never points at content that is not yet on
    // disk.
    if (::fsync(fd) != 0) throw erroDeArquivo("gravar em disco", temporario, errno);
  } catch (...) {
    ::close(fd);
    ::unlink(temporario.c_str());
    // On any failure the temporary is closed and removed, and the target stays as it was.
    throw;
  }
  // A failed close counts as a failed write, and its errno is the one reported instead of
  // rename's.
  const int erroAoFechar = ::close(fd) != 0 ? errno : 0;
  if (erroAoFechar != 0 || ::rename(temporario.c_str(), caminho.c_str()) != 0) {
    const int erro = erroAoFechar != 0 ? erroAoFechar : errno;
    ::unlink(temporario.c_str());
    throw erroDeArquivo("gravar", caminho, erro);
  }
}

std::optional<std::string> le(const std::string& caminho) {
  // O_NONBLOCK stops opening a FIFO from blocking.
  const int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw erroDeArquivo("abrir", caminho, errno);
  }
  std::string conteudo;
  const int erro = leTudo(fd, conteudo);
  ::close(fd);
  if (erro != 0) throw erroDeArquivo("ler", caminho, erro);
  return conteudo;
}

std::string absoluto(const std::string& caminho) {
  const auto barra = caminho.rfind('/');
  const std::string pastaDoArquivo =
      barra == std::string::npos ? "." : barra == 0 ? "/" : caminho.substr(0, barra);
  const std::string nome = barra == std::string::npos ? caminho : caminho.substr(barra + 1);
  if (char* real = ::realpath(pastaDoArquivo.c_str(), nullptr)) {
    std::string r = real;
    std::free(real);
    // At the root, "" is used so the result is "/nome" and not "//nome".
    return (r == "/" ? "" : r) + "/" + nome;
  }
  // If the folder cannot be resolved, an absolute path is returned as it is and a relative one is
  // joined to the working directory without resolving.
  if (!caminho.empty() && caminho[0] == '/') return caminho;
  char* atual = ::getcwd(nullptr, 0);
  std::string r = atual ? std::string(atual) + "/" + caminho : caminho;
  std::free(atual);
  return r;
}

Trava::Trava(const std::string& arquivo, bool esperar) {
  const int fd = ::open(arquivo.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw erroDeArquivo("abrir a trava", arquivo, errno);
  int r;
  // Only EINTR is retried; any other result ends the loop.
  while ((r = ::flock(fd, LOCK_EX | (esperar ? 0 : LOCK_NB))) != 0 && errno == EINTR) {
  }
  if (r != 0) {
    const int erro = errno;
    ::close(fd);
    // Contention with LOCK_NB is not an error: the descriptor is closed, fd_ stays -1 and tomada()
    // reports false.
    if (erro == EWOULDBLOCK) return;
    throw erroDeArquivo("travar", arquivo, erro);
  }
  fd_ = fd;
}

Trava::~Trava() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left at -1, so only one destructor closes the descriptor and releases the lock.
Trava::Trava(Trava&& outra) noexcept : fd_(outra.fd_) { outra.fd_ = -1; }

Trava& Trava::operator=(Trava&& outra) noexcept {
  if (this != &outra) {
    // Assigning over a held lock releases that lock first.
    if (fd_ >= 0) ::close(fd_);
    fd_ = outra.fd_;
    outra.fd_ = -1;
  }
  return *this;
}

}  // namespace estado
