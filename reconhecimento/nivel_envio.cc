/*
 * Normalises and quantises samples in place so FLAC finds unused low bits.
 */
#include "reconhecimento/nivel_envio.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace nivel_envio {

void prepara(std::vector<int16_t>& amostras) {
  int pico = 0;
  for (int16_t a : amostras) pico = std::max(pico, std::abs(static_cast<int>(a)));
  if (pico == 0) return;
  const double ganho = std::clamp(0.9 * 32767.0 / pico, 1.0, kGanhoMaximo);
  // passo is 16 for 12 bits; maximo, 32752, is the largest multiple of 16 in range.
  constexpr int passo = 1 << (16 - kBitsUteis);
  constexpr int maximo = 32768 - passo;
  for (int16_t& a : amostras) {
    long q = std::lround(a * ganho / passo) * passo;
    a = static_cast<int16_t>(std::clamp<long>(q, -32768, maximo));
  }
}

}  // namespace nivel_envio
