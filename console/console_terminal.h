// The speech console over a given terminal: the real component, built on
// any pair of file descriptors and a voice, so that a program (or a test)
// can bring its own terminal.
#pragma once

#include <memory>

#include "console/_zuvo.h"
#include "console/voz.h"

namespace _zuvo {

// `entrada` and `saida` stay the caller's; raw mode is used when `entrada`
// is a terminal. Like every component, used from one thread (zuvo.h).
std::unique_ptr<Componente> criaComponenteSobre(int entrada, int saida, std::unique_ptr<Voz> voz);

}  // namespace _zuvo
