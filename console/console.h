// The real speech console: a window on the controlling terminal, speech
// through espeak-ng, sound through PulseAudio or ALSA.
#pragma once

#include <memory>

#include "console/_zuvo.h"

namespace _zuvo {

// The window is /dev/tty; the terminal's mode is put back on every way out.
std::unique_ptr<Componente> criaComponenteReal();

}  // namespace _zuvo
