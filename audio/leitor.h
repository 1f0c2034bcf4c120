// Reads a recording by its content, whatever its name says, one block of
// frames at a time, so memory stays flat in the recording's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "comum/falha.h"

namespace audio {

class Leitor {
 public:
  // Opens `caminho` and reads its header. Throws Falha "ErroDeAudio" whose
  // message says the cause: missing, no permission, empty, not audio,
  // damaged.
  explicit Leitor(const std::string& caminho);
  ~Leitor();
  Leitor(const Leitor&) = delete;
  Leitor& operator=(const Leitor&) = delete;

  int taxa() const;            // frames per second
  int canais() const;
  long long quadros() const;   // exact length in frames

  // Up to `n` frames, channels interleaved, from the current position on;
  // fewer only at the end, 0 past it. Throws Falha "ErroDeAudio" for a read
  // that fails before the end.
  std::size_t le(float* destino, std::size_t n);
  std::size_t le(int16_t* destino, std::size_t n);

  // Moves the position `n` frames forward (no further than the end).
  void pula(long long n);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace audio
