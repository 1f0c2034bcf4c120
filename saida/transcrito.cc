// Writing the transcript file: only over what this program wrote, and on
// disk on return.
#include "saida/transcrito.h"

#include "comum/arquivos.h"
#include "comum/caminhos.h"
#include "comum/descritor.h"
#include "comum/erro_sistema.h"
#include "comum/utf8.h"
#include "saida/quebra_texto.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using comum::Falha;
using comum::TipoDeFalha;
using comum::erroDeArquivo;
using comum::escreveTudo;

namespace {

// A newly made file is only durable once its directory entry is; a directory
// that cannot be opened for this is left as it is, the data itself is synced.
void sincronizaDiretorio(const std::string& caminho) {
  comum::Descritor pasta(::open(comum::pastaDe(caminho).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!pasta.aberto()) return;
  const int r = ::fsync(pasta.fd());
  const int erro = errno;
  pasta.fecha();
  if (r != 0 && erro != EINVAL && erro != EROFS) {
    throw erroDeArquivo("gravar em disco a pasta do arquivo", caminho, erro);
  }
}

// The service has no business sending control characters, and a stray one
// (an escape, a NUL) would do mischief in whatever later shows the file.
// The whitespace controls stay: wrapping turns them into spaces.
std::string semControles(const std::string& texto) {
  std::string limpo;
  limpo.reserve(texto.size());
  // C0 but for the whitespace ones, DEL, and C1 (U+0080 to U+009F); bytes
  // that are not UTF-8 stay as they came.
  comum::paraCadaCaractere(texto, [&](utf8proc_int32_t cp, std::string_view ch) {
    const bool c0 = cp >= 0 && cp < 0x20 && (cp < '\t' || cp > '\r');
    if (c0 || (cp >= 0x7f && cp < 0xa0)) return;
    limpo += ch;
  });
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

namespace transcrito {

namespace {

Falha tomado(const std::string& caminho) {
  return Falha(TipoDeFalha::NomeTomado, "O nome " + caminho + " já guarda outro arquivo.");
}

}  // namespace

std::string textoDoTranscrito(const std::string& texto) { return juntaLinhas(quebraTexto(semControles(texto))); }

transcritos::Identidade grava(const std::string& caminho, const Confere& confere, long long manter,
                              std::string_view bytes, const std::function<void(int fd)>& antes) {
  // Never opened when it is no regular file: a FIFO would block, a device may act.
  struct stat st{};
  if (::stat(caminho.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) throw tomado(caminho);
  bool criado = false;
  int fd = ::open(caminho.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    const int erro = errno;
    if (erro == ENOENT && manter == 0) {
      fd = ::open(caminho.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
      if (fd < 0 && errno == EEXIST) throw tomado(caminho);
      if (fd < 0) throw erroDeArquivo("criar o arquivo", caminho, errno);
      criado = true;
    } else if (erro == ENOENT || erro == EISDIR || erro == ENXIO || erro == ELOOP) {
      throw tomado(caminho);
    } else {
      throw erroDeArquivo("abrir o arquivo", caminho, erro);
    }
  }
  // Closed on the way out of a failure; the normal path closes by hand so
  // that close's own failure is reported.
  comum::Descritor arquivo(fd);
  if (!criado) {
    std::optional<transcritos::Identidade> id = transcritos::identidadeDe(fd, caminho);
    if (!id || id->tamanho < manter || !confere || !confere(fd, *id)) throw tomado(caminho);
  }
  if (antes) antes(fd);
  if (!criado && ::ftruncate(fd, static_cast<off_t>(manter)) != 0)
    throw erroDeArquivo("escrever no arquivo", caminho, errno);
  if (::lseek(fd, static_cast<off_t>(manter), SEEK_SET) < 0)
    throw erroDeArquivo("escrever no arquivo", caminho, errno);
  if (int erro = escreveTudo(fd, bytes); erro != 0)
    throw erroDeArquivo("escrever no arquivo", caminho, erro);
  if (::fsync(fd) != 0) throw erroDeArquivo("gravar em disco o arquivo", caminho, errno);
  std::optional<transcritos::Identidade> depois = transcritos::identidadeDe(fd, caminho);
  if (!depois) throw tomado(caminho);
  if (arquivo.fecha() != 0) throw erroDeArquivo("fechar o arquivo", caminho, errno);
  if (criado) sincronizaDiretorio(caminho);
  return *depois;
}

Escritor::Escritor(std::string caminho, std::string desejado, std::vector<std::string> evitar,
                   std::optional<origens::Gravacao> gravacao)
    : caminho_(std::move(caminho)),
      desejado_(std::move(desejado)),
      evitar_(std::move(evitar)),
      gravacao_(std::move(gravacao)) {}

bool Escritor::nosso(int fd, const transcritos::Identidade& id) const {
  return (ultima_ && *ultima_ == id) || (gravacao_ && transcritos::ehNosso(caminho_, fd, id, *gravacao_));
}

void Escritor::proximoNome() {
  tentados_.push_back(caminho_);
  transcritos::Escolha e = transcritos::escolhe(desejado_, evitar_, gravacao_, tentados_);
  caminho_ = e.caminho;
  trava_ = std::move(e.trava);
  ultima_.reset();
  noNomeAtual_ = false;
}

void Escritor::retoma(long long manter) {
  std::string mantidos;
  try {
    ultima_ = grava(
        caminho_, [this](int fd, const transcritos::Identidade& id) { return nosso(fd, id); }, manter, {},
        [&](int fd) {
          mantidos.resize(static_cast<std::size_t>(manter));
          for (long long lido = 0; lido < manter;) {
            const ssize_t n = ::pread(fd, mantidos.data() + lido, static_cast<std::size_t>(manter - lido), lido);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw erroDeArquivo("ler o arquivo", caminho_, n < 0 ? errno : EIO);
            lido += n;
          }
          if (antes) antes(caminho_, mantidos, {});
        });
  } catch (const Falha& f) {
    if (f.tipo != TipoDeFalha::NomeTomado) throw;
    throw erroDeArquivo("retomar o arquivo", caminho_, "ele mudou depois da conversão anterior");
  }
  escrito_ = std::move(mantidos);
  noNomeAtual_ = true;
  transcritos::registra(caminho_, *ultima_, gravacao_, false);
}

void Escritor::acrescenta(const std::string& texto) {
  // Text that is not valid UTF-8 fails here, before any file is touched.
  acrescentaBytes(textoDoTranscrito(texto));
}

void Escritor::acrescentaBytes(const std::string& bytes) {
  for (;;) {
    const std::string_view mantidos = noNomeAtual_ ? std::string_view(escrito_) : std::string_view();
    const std::string novos = noNomeAtual_ ? bytes : escrito_ + bytes;
    try {
      ultima_ = grava(
          caminho_, [this](int fd, const transcritos::Identidade& id) { return nosso(fd, id); },
          static_cast<long long>(mantidos.size()), novos, [&](int) {
            if (antes) antes(caminho_, mantidos, novos);
          });
    } catch (const Falha& f) {
      if (f.tipo != TipoDeFalha::NomeTomado) throw;
      proximoNome();
      continue;
    }
    escrito_ += bytes;
    noNomeAtual_ = true;
    transcritos::registra(caminho_, *ultima_, gravacao_, false);
    return;
  }
}

void Escritor::termina() {
  if (ultima_) transcritos::registra(caminho_, *ultima_, gravacao_, true);
}

}  // namespace transcrito
