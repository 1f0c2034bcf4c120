// The audio toolkit: MP3 decoding, WAV reading, measuring and cutting.
// Streams through files, so memory does not grow with a recording's length.
// Every failure is a Falha of kind "ErroDeAudio".
#pragma once

#include <string>

#include "comum/falha.h"

namespace audio {

// Decodes an MP3 and writes it as a WAV of the same sample rate and channel
// count. Written under a temporary name and renamed at the end, so nothing
// half-written is ever left under `wav`. Fails if `wav` already exists.
void mp3ParaWav(const std::string& mp3, const std::string& wav);

// Duration of a WAV file in whole milliseconds (rounded down). Throws for a
// file that is not WAV.
long long duracaoMs(const std::string& wav);

// Writes the stretch [inicioMs, fimMs) of a WAV file to `destino` as a WAV of
// the same format, reading only that stretch. Fails for a stretch that
// passes the end, and if `destino` already exists.
void cortaWav(const std::string& wav, long long inicioMs, long long fimMs,
              const std::string& destino);

}  // namespace audio
