// How the console speaks: the part of the user's settings it is given (and
// all of it: the program's other settings, the service key among them,
// never reach the console). The program maps its own settings onto this at
// start.
#pragma once

#include <optional>
#include <string>

namespace _zuvo {

// Which back-end speaks.
enum class MotorDeFala { Automatico, SpeechDispatcher, EspeakNg, Nenhum };

struct AjustesDaFala {
  MotorDeFala motor = MotorDeFala::Automatico;
  std::optional<int> velocidade;   // words per minute, 80..500; empty: the engine's own
  std::optional<int> volume;       // 0..100; empty: the engine's own
  std::optional<std::string> voz;  // empty: pt-br for espeak-ng, the user's for speech-dispatcher
};

}  // namespace _zuvo
