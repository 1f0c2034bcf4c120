// The console's two short sounds, apart from any voice: the click of
// sintClek ("part done") and the tick of a long wait ("still working").
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "console/voz.h"

namespace _zuvo {

// How loud the two sounds are, as the `volume` setting makes speech: 1 at
// its middle (50, the synthesizers' normal level) and when it is not set,
// 0 at 0, 2 at 100.
double escalaDoVolume(const std::optional<int>& volume);

// A few milliseconds of a damped 2 kHz tone, `escala` times as loud (never
// past full scale).
std::vector<int16_t> amostrasDoClique(int taxa, double escala = 1.0);
// Lower, softer and shorter than the click, so "still waiting" is never
// mistaken for "part done".
std::vector<int16_t> amostrasDoTique(int taxa, double escala = 1.0);

// Plays the two sounds on a sink of its own, opened at the first sound, for
// back-ends whose speech does not go through the program's audio.
class SonsCurtos {
 public:
  static constexpr int kTaxa = 22050;
  explicit SonsCurtos(double escala = 1.0);
  void clique();
  void tique();

 private:
  void toca(const std::vector<int16_t>& som);
  std::unique_ptr<SaidaDeSom> saida_;
  std::vector<int16_t> clique_, tique_;
};

}  // namespace _zuvo
