// The real speech console: a window on the controlling terminal, speech
// through the back-end the settings pick (voz.h), sound through PulseAudio
// or ALSA.
#pragma once

#include <memory>

#include "console/_zuvo.h"

namespace _zuvo {

// criaComponenteReal (declared in _zuvo.h) lives here: the window is
// /dev/tty and the terminal's mode is put back on every way out.

}  // namespace _zuvo
