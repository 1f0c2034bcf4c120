// FLAC encoding in memory, for sending audio without touching the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "comum/falha.h"

namespace flac {

// `n` mono 16-bit samples at `taxa` Hz as the bytes of a FLAC stream.
// Throws Falha "ErroDeAudio".
std::string codifica(const int16_t* amostras, std::size_t n, int taxa);

}  // namespace flac
