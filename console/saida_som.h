// The sound sinks behind abreSaidaDeSom, each one openable on its own.
#pragma once

#include <memory>

#include "console/voz.h"

namespace _zuvo {

// A PulseAudio (or PipeWire) server's playback stream; null when no server
// is there or it refuses at once. Never starts a server of its own. No
// call waits on the server for more than about a second (libpulse's own
// thread talks to it): a server that stops answering costs one such wait,
// a line in the log and silence until it answers again, and at most one
// connection attempt is in flight at a time. The stream itself is used
// from one thread.
std::unique_ptr<SaidaDeSom> abreSaidaPulse(int taxa);

// The ALSA "default" device; null when it cannot be opened.
std::unique_ptr<SaidaDeSom> abreSaidaAlsa(int taxa);

// A sink nothing is heard from: swallows audio at once and reports muda().
std::unique_ptr<SaidaDeSom> criaSaidaMuda();

}  // namespace _zuvo
