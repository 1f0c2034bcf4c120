// Whether a server's local socket is there, for the servers the console
// may talk to (speech-dispatcher, PulseAudio) and must not start.
#pragma once

#include <string>

namespace _zuvo {

// True when `caminho` names a Unix-domain socket (following links); says
// nothing of whether anyone listens on it. Never throws; any thread.
bool existeSocket(const std::string& caminho);

}  // namespace _zuvo
