/*
 * Helpers over raw POSIX calls: numbered file names, whole reads and writes that retry on EINTR,
 * the XDG folder lookup, folder listing and nested folder creation. The read and write loops
 * return errno values rather than throwing, while leArquivo and criaPastas turn failures into a
 * Falha through erroDeArquivo; leArquivo holds the file in a Descritor, so it is closed on every
 * way out.
 */
#include "comum/arquivos.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <memory>
#include <cstdlib>

#include "comum/descritor.h"
#include "comum/erro_sistema.h"

namespace comum {

std::string nomeNumerado(const std::string& caminho, int n) {
  if (n == 0) return caminho;
  const std::size_t barra = caminho.rfind('/');
  const std::size_t inicioNome = barra == std::string::npos ? 0 : barra + 1;
  // A dot inside a folder name lies before inicioNome and is ignored as well: "a.b/gravacao" with
  // n 2 gives "a.b/gravacao (2)".
  std::size_t ponto = caminho.rfind('.');
  // A dot that starts the name (".gravacao") opens no extension.
  if (ponto == std::string::npos || ponto <= inicioNome) ponto = caminho.size();
  return caminho.substr(0, ponto) + " (" + std::to_string(n) + ")" + caminho.substr(ponto);
}

int escreveTudo(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // A write of zero bytes would repeat forever, so it ends the loop as EIO.
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int leTudo(int fd, std::string& destino, std::size_t limite) {
  const std::size_t inicio = destino.size();
  char bloco[8192];
  for (;;) {
    const ssize_t n = ::read(fd, bloco, sizeof bloco);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    // The check comes before the append, so destino never grows past limite, and a failure
    // restores the length it had at the call: with limite 10000 and full reads of 8192, the second
    // read stops with EFBIG.
    if (destino.size() - inicio + static_cast<std::size_t>(n) > limite) {
      destino.resize(inicio);
      return EFBIG;
    }
    destino.append(bloco, static_cast<std::size_t>(n));
  }
}

int leTudo(int fd, std::string& destino) {
  return leTudo(fd, destino, std::numeric_limits<std::size_t>::max());
}

std::string pastaXdg(const char* valor, const std::string& padraoNoHome) {
  if (valor && valor[0] == '/') return valor;
  std::string casa;
  // An empty HOME counts as unset; with neither HOME nor a password entry the result is "/"
  // followed by padraoNoHome.
  if (const char* h = std::getenv("HOME"); h && *h) casa = h;
  else if (const passwd* p = getpwuid(getuid()); p && p->pw_dir) casa = p->pw_dir;
  return casa + "/" + padraoNoHome;
}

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

bool paraCadaEntrada(const std::string& pasta, const std::function<void(const std::string& nome)>& cadaUma) {
  const std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(pasta.c_str()), ::closedir);
  if (!d) return false;
  while (const dirent* e = ::readdir(d.get())) {
    const std::string nome = e->d_name;
    if (nome == "." || nome == "..") continue;
    cadaUma(nome);
  }
  return true;
}

void criaPastas(const std::string& pasta) {
  // Searching from index 1 skips the root's slash, so "/a/b" makes "/a" and then "/a/b", the last
  // pass taking the whole path when find gives npos.
  for (std::size_t barra = pasta.find('/', 1);; barra = pasta.find('/', barra + 1)) {
    const std::string parte = pasta.substr(0, barra);
    if (!parte.empty() && ::mkdir(parte.c_str(), 0700) == 0) {
      ::chmod(parte.c_str(), 0700);  // whatever the umask took away
    } else if (!parte.empty() && errno != EEXIST) {
      throw erroDeArquivo("criar a pasta", parte, errno);
    }
    if (barra == std::string::npos) return;
  }
}

}  // namespace comum
