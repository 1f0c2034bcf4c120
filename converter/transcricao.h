// The last stage of a request: the recording recognised whole, or in
// three-minute parts, into the transcript file.
#pragma once

#include "converter/pedido.h"
#include "reconhecimento/reconhecimento.h"

inline constexpr long long kDuracaoDaParteMs = 180000;

// Reports every outcome by voice. Throws only what nothing here handles:
// the working audio unreadable, the part file not written, read or deleted,
// the converted WAV not deleted, a transcript write failing on the split route.
void transcreve(const reconhecimento::Cliente& cliente, const Pedido& pedido);
