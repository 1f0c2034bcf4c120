#include "audio/fonte.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <vector>

#include "audio/erros.h"
#include "comum/erro_sistema.h"

using comum::Falha;
using comum::TipoDeFalha;
using comum::erroDeArquivo;
using comum::naoFoiPossivel;

namespace audio {

std::shared_ptr<comum::Descritor> abreParaLer(const std::string& caminho) {
  // Without O_NONBLOCK a FIFO put under the name would hold the open until
  // someone writes to it; what the name holds is then told by the
  // descriptor, not by a look at the name that may be out of date.
  comum::Descritor aberto = comum::abreParaLerSemEsperar(caminho);
  // A recording that is not there is counted against the recording, as the
  // recognition client has always reported it; every other cause of not
  // reading it (permissions, the disk) is the system's.
  if (!aberto.aberto() && errno == ENOENT)
    falhaDeAudio(naoFoiPossivel("ler", caminho, ENOENT));
  // A socket, or a device with nothing behind it.
  if (!aberto.aberto() && errno == ENXIO) throw erroDeArquivo("ler", caminho, "não é um arquivo comum");
  if (!aberto.aberto()) throw erroDeArquivo("ler", caminho, errno);
  const int fd = aberto.fd();
  auto d = std::make_shared<comum::Descritor>(std::move(aberto));
  struct stat st{};
  if (fstat(fd, &st) != 0) throw erroDeArquivo("ler", caminho, errno);
  if (S_ISDIR(st.st_mode)) throw erroDeArquivo("ler", caminho, EISDIR);
  if (!S_ISREG(st.st_mode)) throw erroDeArquivo("ler", caminho, "não é um arquivo comum");
  if (st.st_size == 0) falhaDeAudio("O arquivo " + caminho + " está vazio.");
  return d;
}

std::size_t Fonte::le(int* destino, std::size_t n) {
  std::vector<float> f(n * static_cast<std::size_t>(canais_));
  std::size_t lidos = le(f.data(), n);
  for (std::size_t i = 0; i < lidos * static_cast<std::size_t>(canais_); ++i) {
    double v = std::round(static_cast<double>(f[i]) * 2147483648.0);
    destino[i] = v >= 2147483647.0 ? 2147483647 : v <= -2147483648.0 ? -2147483647 - 1 : static_cast<int>(v);
  }
  return lidos;
}

std::size_t Fonte::le(double* destino, std::size_t n) {
  std::vector<float> f(n * static_cast<std::size_t>(canais_));
  std::size_t lidos = le(f.data(), n);
  for (std::size_t i = 0; i < lidos * static_cast<std::size_t>(canais_); ++i) destino[i] = f[i];
  return lidos;
}

void Aviso::operator()(double fracao) {
  if (!progresso_) return;
  // Often enough for a tick or a key to be noticed at once, seldom enough to
  // cost nothing beside the decoding.
  constexpr auto kIntervalo = std::chrono::milliseconds(50);
  const auto agora = std::chrono::steady_clock::now();
  if (agora < proximo_) return;
  proximo_ = agora + kIntervalo;
  if (!progresso_(fracao))
    throw Falha(TipoDeFalha::Cancelado, "A leitura de " + caminho_ + " foi cancelada a pedido do usuário.");
}

long long Fonte::pula(long long n) {
  constexpr std::size_t kBloco = 16384;
  std::vector<float> descarte(kBloco * static_cast<std::size_t>(canais_));
  long long feito = 0;
  while (feito < n) {
    avisa();
    auto pedido = static_cast<std::size_t>(std::min<long long>(n - feito, kBloco));
    std::size_t lidos = le(descarte.data(), pedido);
    feito += static_cast<long long>(lidos);
    if (lidos < pedido) break;
  }
  return feito;
}

long long Fonte::contaAteOFim(Fonte& f) {
  std::vector<float> bloco(16384 * static_cast<std::size_t>(f.canais()));
  long long total = 0;
  std::size_t n;
  while ((n = f.le(bloco.data(), 16384)) > 0) {
    total += static_cast<long long>(n);
    avisa();
  }
  return total;
}

int Fonte::formatoWav() const { return SF_FORMAT_WAV | SF_FORMAT_PCM_16; }

std::unique_ptr<Fonte> abreFonte(const std::string& caminho) { return abreFonte(caminho, abreParaLer(caminho)); }

std::unique_ptr<Fonte> abreFonte(const std::string& caminho, std::shared_ptr<comum::Descritor> d) {
  int erroSndfile = 0;
  if (auto f = abreSndfile(caminho, d, &erroSndfile)) return f;
  if (auto f = abreFfmpeg(caminho, d)) return f;
  // Neither library took it: if libsndfile knew the format, its cause is the one.
  if (erroSndfile == SF_ERR_MALFORMED_FILE || erroSndfile == SF_ERR_UNSUPPORTED_ENCODING)
    falhaDanificado(caminho, causaDoSndfile(erroSndfile));
  falhaDeAudio("O arquivo " + caminho + " não é uma gravação de áudio reconhecida.");
}

}  // namespace audio
