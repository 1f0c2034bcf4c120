// The sound sinks behind abreSaidaDeSom, each one openable on its own.
#pragma once

#include <memory>

#include "console/voz.h"

namespace _zuvo {

// A PulseAudio (or PipeWire) server's playback stream; null when no server
// answers. Never starts a server of its own. The server is waited for on a
// thread of its own, for at most two seconds (a second when the stream is
// opened again after a loss); a server that answers later finds that thread
// freeing what it opened. The stream itself is used from one thread.
std::unique_ptr<SaidaDeSom> abreSaidaPulse(int taxa);

// The ALSA "default" device; null when it cannot be opened.
std::unique_ptr<SaidaDeSom> abreSaidaAlsa(int taxa);

// A sink nothing is heard from: swallows audio at once and reports muda().
std::unique_ptr<SaidaDeSom> criaSaidaMuda();

}  // namespace _zuvo
