// Reads a recording into the form the recognition service is sent: mono,
// 16 kHz, 16-bit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "comum/falha.h"

namespace leitura_wav {

// Reads in blocks, mixing channels down and resampling as it goes, so only
// the 16-bit result is ever whole in memory. Throws Falha "ErroDeAudio".
std::vector<int16_t> leMono(const std::string& wav, int taxa);

}  // namespace leitura_wav
