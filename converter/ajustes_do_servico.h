// The recognition part of the program's settings, as the client takes it:
// the client is told where the service is, with which key, and how to ask,
// and never reads the settings itself.
#pragma once

#include "configuracao/configuracao.h"
#include "reconhecimento/reconhecimento.h"

namespace falatexo {

// The service's address, key (and where it came from), parallelism,
// punctuation, model and subtitles from `ajustes`, and the phrases of their
// phrase file (its problems logged on standard error); the settings file is
// named even when `ajustes` read none, so a refused key is told where to
// look. Every other field keeps its default. Never throws but std::bad_alloc.
reconhecimento::Configuracao configuracaoDe(const configuracao::Ajustes& ajustes);

}  // namespace falatexo
