/*
 * Converts the console's speech settings to speech-dispatcher's scales: the rate is piecewise
 * linear around 175 words per minute and clamped to -100..+100, with an inverse, and the volume is
 * linear.
 */
#include "console/escalas_speechd.h"

#include <cmath>

namespace _zuvo {

namespace {
constexpr double kMinima = 80, kNormal = 175, kMaxima = 500;  // words per minute
}  // namespace

int velocidadeSpeechDispatcher(int ppm) {
  // For 128 words per minute: (128 - 175) * 100 / 95 ≈ -49.5, which rounds to -49.
  const double v = ppm <= kNormal ? (ppm - kNormal) * 100.0 / (kNormal - kMinima)
                                  : (ppm - kNormal) * 100.0 / (kMaxima - kNormal);
  const long r = std::lround(v);
  return static_cast<int>(r < -100 ? -100 : r > 100 ? 100 : r);
}

double palavrasPorMinutoSpeechDispatcher(int taxa) {
  return taxa <= 0 ? kNormal + taxa * (kNormal - kMinima) / 100.0 : kNormal + taxa * (kMaxima - kNormal) / 100.0;
}

int volumeSpeechDispatcher(int volume) { return volume * 2 - 100; }

}  // namespace _zuvo
