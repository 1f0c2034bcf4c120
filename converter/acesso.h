// The service's key given from inside the program: asked for at start when
// none is set, tried at once with one short request, and written into the
// settings file, so a user who cannot find a hidden folder or work a text
// editor still gets going. The key is never shown, spoken or logged.
//
// Threads: everything here speaks or reads keys, so it runs on the thread
// that drives the console, between conversions (never while a conversion
// holds the client).
#pragma once

#include <string>

#include "configuracao/configuracao.h"
#include "reconhecimento/reconhecimento.h"

namespace acesso {

// Right after the greeting: a key file others can read is warned about
// (screen and voice); with no key set, a settings file that exists but was
// not read gets its own message, and otherwise the user is offered to type
// a key. `cliente` is replaced by one with the key given, if any. Throws
// only what the console throws.
void aoIniciar(const configuracao::Ajustes& ajustes, reconhecimento::Cliente& cliente);

// After a conversion that could not be sent for want of a key: the same
// offer, unless the settings file needs the user's attention first.
void depoisDaFalta(reconhecimento::Cliente& cliente);

// Whether `chave` (blanks already trimmed) may be a Google API key: 1 to
// 200 characters, each a letter, a digit, "-" or "_".
bool pareceChave(const std::string& chave);

}  // namespace acesso
