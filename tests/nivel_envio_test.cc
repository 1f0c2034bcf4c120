/*
 * Tests for nivel_envio::prepara, which rewrites a buffer of 16-bit samples in place, checked
 * against sine tones built by tom and measured by pico: quiet audio is raised by a clamped gain,
 * loud audio is kept, every sample ends a multiple of 16, and empty or silent buffers come back
 * unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "reconhecimento/nivel_envio.h"

namespace {

std::vector<int16_t> tom(double amplitude, int n = 16000) {
  std::vector<int16_t> a;
  for (int i = 0; i < n; ++i) a.push_back(static_cast<int16_t>(std::lround(amplitude * std::sin(i * 0.0863))));
  return a;
}

int pico(const std::vector<int16_t>& a) {
  int p = 0;
  for (int16_t x : a) p = std::max(p, std::abs(static_cast<int>(x)));
  return p;
}

TEST(NivelEnvio, RaisesQuietAudioKeepsItsShapeAndRoundsTo12Bits) {
  struct Caso {
    double amplitude;
    double ganhoEsperado;
  };
  const std::vector<Caso> casos = {
      {32767, 1.0},  // loud audio is never lowered
      {29490, 1.0},
      {8000, 0.9 * 32767 / 8000},
      {500, 16.0},  // near silence is lifted by no more than 24 dB
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.amplitude);
    auto original = tom(caso.amplitude);
    auto a = original;
    nivel_envio::prepara(a);
    for (int16_t x : a) ASSERT_EQ(x % 16, 0);
    EXPECT_NEAR(static_cast<double>(pico(a)) / pico(original), caso.ganhoEsperado, 0.01);
    // Gain is 0.9 of full scale over the peak, clamped to [1, 16]: peak 8000 gives about 3.69,
    // while peak 500 would give about 59 and is held to 16.
    double ganho = std::min(16.0, std::max(1.0, 0.9 * 32767 / pico(original)));
    for (size_t i = 0; i < a.size(); ++i) {
      // 32752 is the largest multiple of 16 an int16 holds; 8.5 allows rounding to a multiple of
      // 16 plus the tone's own rounding.
      ASSERT_NEAR(a[i], std::min(original[i] * ganho, 32752.0), 8.5) << i;
    }
  }
}

TEST(NivelEnvio, SilenceAndEmptyStayAsTheyAre) {
  std::vector<int16_t> vazio;
  nivel_envio::prepara(vazio);
  EXPECT_TRUE(vazio.empty());
  std::vector<int16_t> silencio(1000, 0);
  nivel_envio::prepara(silencio);
  EXPECT_EQ(silencio, std::vector<int16_t>(1000, 0));
  // Full-scale extremes must stay near full scale rather than wrap sign when scaled and rounded.
  std::vector<int16_t> extremos = {-32768, 32767, 0};
  nivel_envio::prepara(extremos);
  EXPECT_EQ(extremos[2], 0);
  EXPECT_LT(extremos[0], -29000);
  EXPECT_GT(extremos[1], 29000);
}

}  // namespace
