// Reads a recording by its content, whatever its name says: WAV, FLAC, Ogg
// Vorbis, Opus, AIFF, MP3 and the rest of what libsndfile opens, and M4A,
// AAC, MP4, WebM, AMR, WMA and other containers through FFmpeg's libraries.
// One block of frames at a time, so memory stays flat in the recording's
// length. A Leitor reads on the caller's thread and serves one thread at a
// time; separate ones may read on separate threads at once.
#pragma once

#include <cstddef>
#include <concepts>
#include <cstdint>
#include <type_traits>
#include <functional>
#include <memory>
#include <string>

#include "comum/falha.h"

namespace audio {

class Fonte;
class Cortador;

// Called on the caller's thread between blocks of a long decode (a few
// times a second at least, while one lasts); false stops it with Falha
// "Cancelado". Whatever it throws passes through. It may take the fraction
// of the file read so far (0..1; negative where that is not known), or
// nothing.
class Progresso {
 public:
  Progresso() = default;
  template <class F>
    requires std::invocable<F&, double> && std::convertible_to<std::invoke_result_t<F&, double>, bool>
  Progresso(F f) {
    if constexpr (std::is_constructible_v<bool, const F&>)
      if (!static_cast<bool>(f)) return;
    f_ = std::move(f);
  }
  template <class F>
    requires(!std::invocable<F&, double>) && std::invocable<F&> &&
            std::convertible_to<std::invoke_result_t<F&>, bool>
  Progresso(F f) {
    if constexpr (std::is_constructible_v<bool, const F&>)
      if (!static_cast<bool>(f)) return;
    f_ = [g = std::move(f)](double) mutable { return static_cast<bool>(g()); };
  }
  bool operator()(double fracao = -1) const { return f_(fracao); }
  explicit operator bool() const { return static_cast<bool>(f_); }

 private:
  std::function<bool(double)> f_;
};

class Leitor {
 public:
  // Opens `caminho` and reads its header. Throws Falha "ErroDeArquivo" when
  // the system keeps the file from being read (no permission, a folder, a
  // disk error) or it is no regular file (a FIFO, a device or a socket,
  // refused at once, never waited on), and "ErroDeAudio" when it is
  // missing, empty, not audio, damaged, or its header gives a sample rate
  // outside 1000..384000 Hz.
  // Messages name the file and say the cause in Portuguese.
  explicit Leitor(const std::string& caminho);
  ~Leitor();
  Leitor(const Leitor&) = delete;
  Leitor& operator=(const Leitor&) = delete;

  int taxa() const;            // frames per second
  int canais() const;
  // Exact length in frames: what le() yields from start to end. Where the
  // container keeps no reliable count (Ogg, MP3, everything FFmpeg reads),
  // the first call decodes the whole recording once to count it. Throws as
  // le() does.
  long long quadros() const;

  // Up to `n` frames, channels interleaved, from the current position on;
  // fewer only at the end, 0 past it. Throws Falha "ErroDeAudio" for a read
  // that fails before the end (damaged data), "ErroDeArquivo" for a system
  // error.
  std::size_t le(float* destino, std::size_t n);
  std::size_t le(int16_t* destino, std::size_t n);

  // Moves the position `n` frames forward (no further than the end).
  void pula(long long n);

 private:
  friend class Cortador;
  explicit Leitor(std::unique_ptr<Fonte> fonte);
  std::unique_ptr<Fonte> fonte_;
};

}  // namespace audio
