// Shapes audio for sending: lossless FLAC of 16-bit speech costs about
// 1.5 MB a minute once in base64, while 12 significant bits (72 dB, far
// above any recording's own noise) let FLAC drop the rest as wasted bits.
#pragma once

#include <cstdint>
#include <vector>

namespace nivel_envio {

inline constexpr int kBitsUteis = 12;
inline constexpr double kGanhoMaximo = 16.0;  // never lifts a near-silent piece into noise

// Raises the samples towards full scale (the loudest at 90%, by at most
// kGanhoMaximo) so quiet recordings keep their resolution, then rounds them
// to kBitsUteis significant bits.
void prepara(std::vector<int16_t>& amostras);

}  // namespace nivel_envio
