// The console's two short sounds, apart from any voice: the click of
// sintClek ("part done") and the tick of a long wait ("still working").
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "console/voz.h"

namespace _zuvo {

// A few milliseconds of a damped 2 kHz tone.
std::vector<int16_t> amostrasDoClique(int taxa);
// Lower, softer and shorter than the click, so "still waiting" is never
// mistaken for "part done".
std::vector<int16_t> amostrasDoTique(int taxa);

// Plays the two sounds on a sink of its own, opened at the first sound, for
// back-ends whose speech does not go through the program's audio.
class SonsCurtos {
 public:
  static constexpr int kTaxa = 22050;
  SonsCurtos();
  void clique();
  void tique();

 private:
  void toca(const std::vector<int16_t>& som);
  std::unique_ptr<SaidaDeSom> saida_;
  std::vector<int16_t> clique_, tique_;
};

}  // namespace _zuvo
