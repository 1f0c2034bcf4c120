// Walks the frame headers of an MPEG audio file, so a cut-off or damaged
// file is caught before decoding: the decoder alone stops quietly at a
// truncated end and hands back a shorter recording.
#pragma once

#include <string>

namespace audio {

// Throws Falha "ErroDeAudio" saying where the stream breaks, when the file
// holds no MPEG audio frames, ends inside a frame, or loses frame sync in
// the middle. ID3v2 tags at the start and ID3v1/APE/Lyrics tags or zero
// padding at the end are allowed.
void verificaQuadrosMp3(const std::string& mp3);

}  // namespace audio
