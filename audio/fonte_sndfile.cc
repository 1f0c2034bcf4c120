// Recordings libsndfile opens: WAV, AIFF, FLAC, Ogg Vorbis, Opus, MP3, ...
#include <algorithm>
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "audio/erros.h"
#include "audio/fonte.h"
#include "comum/erro_sistema.h"

using comum::erroDeArquivo;

namespace audio {

namespace {

// Reads through libsndfile's virtual IO, using pread on the shared descriptor at an offset of its
// own. The header's frame count is kept unless the format makes it unreliable.
class FonteSndfile : public Fonte {
 public:
  // d_ is declared before tamanho_, so it is already initialized when tamanho_ reads from it.
  FonteSndfile(const std::string& caminho, std::shared_ptr<Descritor> d)
      : d_(std::move(d)), tamanho_(d_->tamanho()) {
    caminho_ = caminho;
  }
  ~FonteSndfile() override {
    if (sf_) sf_close(sf_);
  }

  // Returns libsndfile's error number, 0 when open.
  int abre() {
    SF_VIRTUAL_IO io{tamanhoVio, posicionaVio, leVio, gravaVio, ondeVio};
    sf_ = sf_open_virtual(&io, SFM_READ, &info_, this);
    // A system error recorded by leVio takes precedence over libsndfile's result, so it surfaces
    // as ErroDeArquivo.
    if (erro_) throw erroDeArquivo("ler", caminho_, erro_);
    // Not opened: libsndfile's error number goes back through abreSndfile to its caller.
    if (!sf_) return sf_error(nullptr);
    exigeFormatoPlausivel(caminho_, info_.samplerate, info_.channels);
    taxa_ = info_.samplerate;
    canais_ = info_.channels;
    const int tipo = info_.format & SF_FORMAT_TYPEMASK;
    // Ogg and MPEG streams carry no reliable count of their own (libsndfile
    // reports an unknown one for some, an estimate for MP3), and seeking in
    // them lands on a page or frame, not on a sample.
    contaPeloCabecalho_ = tipo != SF_FORMAT_OGG && tipo != SF_FORMAT_MPEG &&
                          info_.frames != SF_COUNT_MAX && info_.frames >= 0;
    if (contaPeloCabecalho_) quadros_ = info_.frames;
    // True only for subtypes that formatoWav maps to PCM_16 by default. Example: Vorbis is not in
    // its switch, so it maps to PCM_16 and is not PCM_16 itself, giving true. A 24-bit WAV maps to
    // PCM_24, giving false.
    decodificado_ = (formatoWav() & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 &&
                    (info_.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16;
    return 0;
  }

  long long quadros() override {
    if (quadros_ < 0) {
      // A second source on the same descriptor counts, leaving this one's position as it was.
      FonteSndfile contador(caminho_, d_);
      if (contador.abre() != 0) falhaDanificado(caminho_, "o áudio não pôde ser lido de novo");
      quadros_ = contaAteOFim(contador);
    }
    return quadros_;
  }

  std::size_t le(float* destino, std::size_t n) override {
    return confere(n, sf_readf_float(sf_, destino, static_cast<sf_count_t>(n)));
  }
  std::size_t le(int16_t* destino, std::size_t n) override {
    if (!decodificado_) return confere(n, sf_readf_short(sf_, destino, static_cast<sf_count_t>(n)));
    // Decoded audio overshoots full scale, and libsndfile's own conversion
    // of it to 16 bits wraps those samples round to the other sign.
    const auto c = static_cast<std::size_t>(canais_);
    // Converted in blocks of at most 16384 frames; reais_ is sized for the first block and reused.
    // le(float*) goes through confere, so errors throw as usual.
    reais_.resize(std::min<std::size_t>(n, 16384) * c);
    std::size_t feito = 0;
    while (feito < n) {
      const std::size_t pedido = std::min<std::size_t>(n - feito, 16384);
      const std::size_t lidos = le(reais_.data(), pedido);
      for (std::size_t i = 0; i < lidos * c; ++i) destino[feito * c + i] = paraCurto(reais_[i]);
      feito += lidos;
      // A short block means the end was reached.
      if (lidos < pedido) break;
    }
    return feito;
  }
  std::size_t le(int* destino, std::size_t n) override {
    return confere(n, sf_readf_int(sf_, destino, static_cast<sf_count_t>(n)));
  }
  std::size_t le(double* destino, std::size_t n) override {
    return confere(n, sf_readf_double(sf_, destino, static_cast<sf_count_t>(n)));
  }

  // Seeks only when the header's count is trusted; otherwise Fonte::pula does it. The step is
  // capped at what remains. Example: quadros_ 1000, at 900, n 500 gives a step of 100; at the end
  // it returns 0.
  long long pula(long long n) override {
    if (!contaPeloCabecalho_) return Fonte::pula(n);
    sf_count_t agora = sf_seek(sf_, 0, SEEK_CUR);
    if (agora < 0) return Fonte::pula(n);
    long long passo = std::min<long long>(n, quadros_ - agora);
    if (passo <= 0) return 0;
    if (sf_seek(sf_, passo, SEEK_CUR) < 0) {
      if (erro_) throw erroDeArquivo("ler", caminho_, erro_);
      falhaDanificado(caminho_, causaDoSndfile(sf_error(sf_)));
    }
    return passo;
  }

  // Keeps the sample encoding inside a WAV-family container. Signed 8-bit becomes unsigned because
  // WAV stores 8-bit samples unsigned. Subtypes not listed become 16-bit PCM.
  int formatoWav() const override {
    const int tipo = info_.format & SF_FORMAT_TYPEMASK;
    const int sub = info_.format & SF_FORMAT_SUBMASK;
    // WAV's own relatives keep their container; anything else becomes WAV.
    const int destino = tipo == SF_FORMAT_WAVEX || tipo == SF_FORMAT_RF64 ? tipo : SF_FORMAT_WAV;
    switch (sub) {
      case SF_FORMAT_PCM_S8:
      case SF_FORMAT_PCM_U8: return destino | SF_FORMAT_PCM_U8;
      case SF_FORMAT_PCM_16:
      case SF_FORMAT_PCM_24:
      case SF_FORMAT_PCM_32:
      case SF_FORMAT_FLOAT:
      case SF_FORMAT_DOUBLE:
      case SF_FORMAT_ULAW:
      case SF_FORMAT_ALAW: return destino | sub;
      default: return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    }
  }

 private:
  // A file error is checked first. A short read is damage only when sf_error reports one;
  // otherwise it is the end. A negative count becomes 0.
  std::size_t confere(std::size_t pedido, sf_count_t lido) {
    if (erro_) throw erroDeArquivo("ler", caminho_, erro_);
    if (lido < static_cast<sf_count_t>(pedido) && sf_error(sf_) != SF_ERR_NO_ERROR)
      falhaDanificado(caminho_, causaDoSndfile(sf_error(sf_)));
    return lido < 0 ? 0 : static_cast<std::size_t>(lido);
  }

  double fracaoLida() const override {
    return tamanho_ > 0 ? std::min(1.0, static_cast<double>(posicao_) / static_cast<double>(tamanho_)) : -1;
  }

  static sf_count_t tamanhoVio(void* eu) { return static_cast<FonteSndfile*>(eu)->tamanho_; }
  // Same rules as the FFmpeg seek: origins other than SEEK_SET and SEEK_CUR count from the end,
  // and -1 refuses a target before 0.
  static sf_count_t posicionaVio(sf_count_t deslocamento, int origem, void* eu) {
    auto* f = static_cast<FonteSndfile*>(eu);
    sf_count_t base = origem == SEEK_SET ? 0 : origem == SEEK_CUR ? f->posicao_ : f->tamanho_;
    if (base + deslocamento < 0) return -1;
    f->posicao_ = base + deslocamento;
    return f->posicao_;
  }
  // Loops pread until n bytes, end of file or an error, retrying EINTR. The first errno is kept
  // and the partial count returned, and confere or abre then throws the file error.
  static sf_count_t leVio(void* destino, sf_count_t n, void* eu) {
    auto* f = static_cast<FonteSndfile*>(eu);
    char* p = static_cast<char*>(destino);
    sf_count_t feito = 0;
    while (feito < n) {
      ssize_t r = pread(f->d_->fd(), p + feito, static_cast<std::size_t>(n - feito), f->posicao_);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && !f->erro_) f->erro_ = errno;
      if (r <= 0) break;
      feito += r;
      f->posicao_ += r;
    }
    return feito;
  }
  // Nothing is written; sources only read.
  static sf_count_t gravaVio(const void*, sf_count_t, void*) { return 0; }
  static sf_count_t ondeVio(void* eu) { return static_cast<FonteSndfile*>(eu)->posicao_; }

  std::shared_ptr<Descritor> d_;
  sf_count_t tamanho_;
  sf_count_t posicao_ = 0;
  int erro_ = 0;
  SF_INFO info_{};
  SNDFILE* sf_ = nullptr;
  bool contaPeloCabecalho_ = false;
  bool decodificado_ = false;  // compressed samples, not stored PCM
  std::vector<float> reais_;
  long long quadros_ = -1;
};

}  // namespace

std::unique_ptr<Fonte> abreSndfile(const std::string& caminho, std::shared_ptr<Descritor> d,
                                   int* erroSndfile) {
  auto f = std::make_unique<FonteSndfile>(caminho, std::move(d));
  *erroSndfile = f->abre();
  if (*erroSndfile != 0) return nullptr;
  return f;
}

}  // namespace audio
