// Walks the frame headers of an MPEG audio file, so a cut-off or damaged
// file is caught before decoding: the decoder alone stops quietly at a
// truncated end and hands back a shorter recording.
#pragma once

#include <string>

#include "audio/fonte.h"

namespace audio {

struct ContagemMp3 {
  long long quadros = 0;
  int amostrasPorQuadro = 0;  // 0 for free-format streams, which are not walked
};

// Whether `fd`'s content, past any ID3v2 tags, starts with an MPEG audio
// frame header. Throws Falha "ErroDeArquivo" when it cannot be read.
bool pareceMpeg(const std::string& mp3, int fd);

// Walks `fd`, the open file `mp3`. Throws Falha "ErroDeAudio" saying where
// the stream breaks, when the file holds no MPEG audio frames, ends inside a
// frame, or loses frame sync in the middle; "ErroDeArquivo" when it cannot
// be read. ID3v2 tags at the start and ID3v1/APE/Lyrics tags or zero padding
// at the end are allowed. `aviso` is called as the walk goes.
ContagemMp3 verificaQuadrosMp3(const std::string& mp3, int fd, Aviso& aviso);

}  // namespace audio
