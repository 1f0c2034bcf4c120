// Writing the transcript file: afresh or appended, and on disk on return.
#include "converter/transcrito.h"

#include "comum/arquivos.h"
#include "comum/erro_sistema.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// `oQue` says what could not be done, up to the path.
Falha erroDeArquivo(const std::string& oQue, const std::string& caminho, int erro) {
  return Falha("ErroDeArquivo", oQue + " " + caminho + ": " + textoDoErro(erro) + ".");
}

Falha naoEArquivoComum(const std::string& caminho) {
  return Falha("ErroDeArquivo", "Não foi possível abrir o arquivo " + caminho +
                                    ": não é um arquivo comum (é uma pasta, um dispositivo ou um canal).");
}

// Closes on the way out of a failure; the normal path closes by hand so that
// close's own failure is reported.
class Descritor {
 public:
  explicit Descritor(int fd) : fd_(fd) {}
  ~Descritor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descritor(const Descritor&) = delete;
  Descritor& operator=(const Descritor&) = delete;
  int fd() const { return fd_; }
  int fecha() {
    const int r = ::close(fd_);
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

// A newly made file is only durable once its directory entry is; a directory
// that cannot be opened for this is left as it is, the data itself is synced.
void sincronizaDiretorio(const std::string& caminho) {
  const auto barra = caminho.rfind('/');
  const std::string dir = barra == std::string::npos ? "."
                          : barra == 0                ? "/"
                                                      : caminho.substr(0, barra);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  const int r = ::fsync(fd);
  const int erro = errno;
  ::close(fd);
  if (r != 0 && erro != EINVAL && erro != EROFS) {
    throw erroDeArquivo("Não foi possível gravar em disco a pasta do arquivo", caminho, erro);
  }
}

// The service has no business sending control characters, and a stray one
// (an escape, a NUL) would do mischief in whatever later shows the file.
// The whitespace controls stay: wrapping turns them into spaces.
std::string semControles(const std::string& texto) {
  std::string limpo;
  limpo.reserve(texto.size());
  for (std::size_t i = 0; i < texto.size(); ++i) {
    const auto c = static_cast<unsigned char>(texto[i]);
    if ((c < 0x20 && (c < '\t' || c > '\r')) || c == 0x7f) continue;
    // C1 controls, U+0080 to U+009F; 0xC2 is only ever a lead byte in UTF-8.
    if (c == 0xc2 && i + 1 < texto.size() && static_cast<unsigned char>(texto[i + 1]) < 0xa0 &&
        static_cast<unsigned char>(texto[i + 1]) >= 0x80) {
      ++i;
      continue;
    }
    limpo.push_back(static_cast<char>(c));
  }
  return limpo;
}

std::string juntaLinhas(const std::vector<std::string>& linhas) {
  std::size_t total = 0;
  for (const auto& l : linhas) total += l.size() + 1;
  std::string saida;
  saida.reserve(total);
  for (std::size_t i = 0; i < linhas.size(); ++i) {
    if (i > 0) saida.push_back('\n');
    saida += linhas[i];
  }
  return saida;
}

}  // namespace

void salvaTxt(const std::string& texto, const std::string& novoCaminho, int parteAtual) {
  const bool doZero = parteAtual == 0 || parteAtual == 1;
  // Only a regular file is a transcript: a FIFO would block forever and a
  // device or folder is nothing to write text into. Checked before opening
  // so nothing is truncated, and again after, in case the name changed.
  struct stat st{};
  if (::stat(novoCaminho.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    throw naoEArquivoComum(novoCaminho);
  const int modo = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (doZero ? O_TRUNC : O_APPEND);
  Descritor arquivo(::open(novoCaminho.c_str(), modo, 0666));
  if (arquivo.fd() < 0) {
    if (errno == ENXIO) throw naoEArquivoComum(novoCaminho);  // a FIFO nobody reads
    throw erroDeArquivo("Não foi possível abrir o arquivo", novoCaminho, errno);
  }
  if (::fstat(arquivo.fd(), &st) != 0 || !S_ISREG(st.st_mode)) throw naoEArquivoComum(novoCaminho);

  // Text that is not valid UTF-8 fails here, after opening and before any
  // byte of it is written.
  const std::string conteudo = juntaLinhas(quebraTexto(semControles(texto)));

  if (int erro = escreveTudo(arquivo.fd(), conteudo); erro != 0)
    throw erroDeArquivo("Não foi possível escrever no arquivo", novoCaminho, erro);
  if (::fsync(arquivo.fd()) != 0) {
    throw erroDeArquivo("Não foi possível gravar em disco o arquivo", novoCaminho, errno);
  }
  if (arquivo.fecha() != 0) throw erroDeArquivo("Não foi possível fechar o arquivo", novoCaminho, errno);
  sincronizaDiretorio(novoCaminho);
}
