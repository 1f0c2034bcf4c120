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
// `paraLeitorDeTela`: a screen reader reads the terminal (no voice of the
// console's own), so the screen is never cleared, no cursor move is
// absolute, and a menu is lines of plain text, one for each entry the user
// moves to. The real component is so when the settings ask for no speech.
std::unique_ptr<Componente> criaComponenteSobre(int entrada, int saida, std::unique_ptr<Voz> voz,
                                                bool paraLeitorDeTela = false);

}  // namespace _zuvo
