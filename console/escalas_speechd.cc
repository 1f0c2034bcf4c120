#include "console/escalas_speechd.h"

#include <cmath>

namespace _zuvo {

int velocidadeSpeechDispatcher(int ppm) {
  const double v = ppm <= 175 ? (ppm - 175) * 100.0 / (175 - 80) : (ppm - 175) * 100.0 / (500 - 175);
  const long r = std::lround(v);
  return static_cast<int>(r < -100 ? -100 : r > 100 ? 100 : r);
}

int volumeSpeechDispatcher(int volume) { return volume * 2 - 100; }

}  // namespace _zuvo
