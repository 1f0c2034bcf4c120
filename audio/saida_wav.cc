/*
 * Writes a WAV through libsndfile's virtual I/O, so every byte passes through pread/pwrite on the
 * ArquivoNovo's descriptor and the first failed call's errno is kept in erro_. The callbacks track
 * posicao_ and fim_ themselves: posiciona only moves the position, and grava extends fim_. Each
 * escreve checks the frame count libsndfile reports, and conclui closes to write the final header
 * before naming the file. Any short write, kept errno or close failure throws.
 */
#include "audio/saida_wav.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "audio/erros.h"
#include "comum/erro_sistema.h"

using comum::erroDeArquivo;

namespace audio {

// Reports fim_, the furthest byte written so far, rather than asking the system for the file's
// size.
sf_count_t SaidaWav::tamanho(void* eu) { return static_cast<SaidaWav*>(eu)->fim_; }

sf_count_t SaidaWav::posiciona(sf_count_t deslocamento, int origem, void* eu) {
  auto* s = static_cast<SaidaWav*>(eu);
  // SEEK_END counts from fim_, and no bound is checked here.
  sf_count_t base = origem == SEEK_SET ? 0 : origem == SEEK_CUR ? s->posicao_ : s->fim_;
  s->posicao_ = base + deslocamento;
  return s->posicao_;
}

sf_count_t SaidaWav::le(void* destino, sf_count_t n, void* eu) {
  auto* s = static_cast<SaidaWav*>(eu);
  ssize_t r;
  do r = pread(s->arquivo_.fd(), destino, static_cast<size_t>(n), s->posicao_);
  while (r < 0 && errno == EINTR);
  if (r < 0) {
    // Only the first errno is kept; libsndfile just sees 0 bytes read.
    if (!s->erro_) s->erro_ = errno;
    return 0;
  }
  s->posicao_ += r;
  return r;
}

sf_count_t SaidaWav::grava(const void* origem, sf_count_t n, void* eu) {
  auto* s = static_cast<SaidaWav*>(eu);
  const char* p = static_cast<const char*>(origem);
  sf_count_t feito = 0;
  while (feito < n) {
    ssize_t r = pwrite(s->arquivo_.fd(), p + feito, static_cast<size_t>(n - feito), s->posicao_);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      // A pwrite that returns 0 is recorded as ENOSPC and stops the loop instead of retrying
      // forever.
      if (!s->erro_) s->erro_ = r < 0 ? errno : ENOSPC;
      break;
    }
    feito += r;
    s->posicao_ += r;
    if (s->posicao_ > s->fim_) s->fim_ = s->posicao_;
  }
  return feito;
}

sf_count_t SaidaWav::onde(void* eu) { return static_cast<SaidaWav*>(eu)->posicao_; }

SaidaWav::SaidaWav(const std::string& destino, int formato, int taxa, int canais,
                   long long quadrosPrevistos)
    : arquivo_(destino) {
  SF_INFO info{};
  info.samplerate = taxa;
  info.channels = canais;
  info.format = formato;
  // A plain WAV counts its bytes in 32 bits; past that it has to be RF64.
  const long long bytesPorQuadro = 8LL * canais;  // the widest sample
  // Example: stereo gives 16 bytes per frame, so more than 0xFFFFFF00 / 16 = 268435440 expected
  // frames switches to RF64; the default -1 never does.
  if ((formato & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV && quadrosPrevistos > 0xFFFFFF00LL / bytesPorQuadro)
    info.format = SF_FORMAT_RF64 | (formato & SF_FORMAT_SUBMASK);
  SF_VIRTUAL_IO io{tamanho, posiciona, le, grava, onde};
  sf_ = sf_open_virtual(&io, SFM_WRITE, &info, this);
  if (!sf_) {
    // An errno caught by the callbacks is preferred over libsndfile's own error code.
    if (erro_) throw erroDeArquivo("gravar", destino, erro_);
    throw erroDeArquivo("gravar", destino, causaDoSndfile(sf_error(nullptr)));
  }
  // Samples past full scale clip rather than wrap round to the other sign.
  sf_command(sf_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

SaidaWav::~SaidaWav() {
  if (sf_) sf_close(sf_);
}

void SaidaWav::falhaEscrita() {
  // EIO stands in when the count came up short but no system call failed.
  throw erroDeArquivo("gravar", arquivo_.destino(), erro_ ? erro_ : EIO);
}

void SaidaWav::confere(long long pedido, sf_count_t escrito) {
  if (escrito != pedido || erro_) falhaEscrita();
}

void SaidaWav::escreve(const int16_t* quadros, long long n) { confere(n, sf_writef_short(sf_, quadros, n)); }
void SaidaWav::escreve(const int* quadros, long long n) { confere(n, sf_writef_int(sf_, quadros, n)); }
void SaidaWav::escreve(const double* quadros, long long n) { confere(n, sf_writef_double(sf_, quadros, n)); }

std::string SaidaWav::conclui(bool outroNome) {
  // Closing writes the final header: its failures count as much as any write's.
  const int r = sf_close(sf_);
  // Cleared so the destructor does not close the handle a second time.
  sf_ = nullptr;
  if (r != 0 || erro_) falhaEscrita();
  return arquivo_.nomeia(outroNome);
}

}  // namespace audio
