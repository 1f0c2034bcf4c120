// The back-ends behind Leitor and Cortador: libsndfile for what it opens,
// FFmpeg's libraries for the other containers. Internal to the toolkit.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "audio/leitor.h"
#include "comum/descritor.h"

namespace audio {

// Calls a progress callback between blocks of a long decode, no more often
// than a few times a tenth of a second; Falha "Cancelado" when it says stop.
class Aviso {
 public:
  Aviso() = default;
  Aviso(Progresso progresso, std::string caminho)
      : progresso_(std::move(progresso)), caminho_(std::move(caminho)) {}
  void operator()(double fracao = -1);

 private:
  Progresso progresso_;
  std::string caminho_;
  std::chrono::steady_clock::time_point proximo_{};
};

class Fonte {
 public:
  virtual ~Fonte() = default;

  int taxa() const { return taxa_; }
  int canais() const { return canais_; }
  const std::string& caminho() const { return caminho_; }

  // Exact length in frames; may decode the whole recording once to count.
  virtual long long quadros() = 0;

  // Up to `n` frames, interleaved; fewer only at the end.
  virtual std::size_t le(float* destino, std::size_t n) = 0;
  virtual std::size_t le(int16_t* destino, std::size_t n) = 0;
  // Full-width samples, for copying without loss what libsndfile reads.
  virtual std::size_t le(int* destino, std::size_t n);
  virtual std::size_t le(double* destino, std::size_t n);

  // Moves `n` frames forward, seeking where that is cheap and exact;
  // returns how many frames it passed (fewer only at the end).
  virtual long long pula(long long n);

  // libsndfile format of a WAV that holds these samples unchanged: the
  // source's own sample format where it is plain PCM or float, 16-bit PCM
  // for what was decoded.
  virtual int formatoWav() const;

  // Who hears of this source's long decodes (counting, skipping).
  void defineProgresso(Progresso progresso) { aviso_ = Aviso(std::move(progresso), caminho_); }
  // Between blocks of a long decode (see Aviso).
  void avisa() { aviso_(fracaoLida()); }

  // How much of the file has been read, 0..1; negative where not known.
  virtual double fracaoLida() const { return -1; }

 protected:
  // Frames `f` yields from where it stands to its end, decoded in blocks.
  long long contaAteOFim(Fonte& f);

  std::string caminho_;
  int taxa_ = 0;
  int canais_ = 0;

 private:
  Aviso aviso_;
};

// Opens `caminho` by its content. Throws Falha "ErroDeArquivo" when it
// cannot be read, "ErroDeAudio" when it is no readable recording.
std::unique_ptr<Fonte> abreFonte(const std::string& caminho);
// The same through `d`, the file abreParaLer opened under that name.
std::unique_ptr<Fonte> abreFonte(const std::string& caminho, std::shared_ptr<comum::Descritor> d);

// Opens for reading, failing with the system's cause ("ErroDeArquivo"), and
// refusing what is no regular file ("ErroDeArquivo", "não é um arquivo
// comum", without waiting: a FIFO, a device or a socket under the name) or
// is empty ("ErroDeAudio").
// The open file is shared by several readers, each keeping its own position.
std::shared_ptr<comum::Descritor> abreParaLer(const std::string& caminho);

std::unique_ptr<Fonte> abreSndfile(const std::string& caminho, std::shared_ptr<comum::Descritor> d,
                                   int* erroSndfile);
std::unique_ptr<Fonte> abreFfmpeg(const std::string& caminho, std::shared_ptr<comum::Descritor> d);

// Float sample to 16 bits, clipped.
inline int16_t paraCurto(float x) {
  float v = x * 32768.0f;
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  return static_cast<int16_t>(v < 0 ? v - 0.5f : v + 0.5f);
}

}  // namespace audio
