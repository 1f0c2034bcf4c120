// Beside the list of transcripts the program wrote: which recording each
// came from and whether it was finished, and which WAVs the program made
// from an MP3; so a folder converted again skips what is already done and
// never takes a converted WAV for a recording of its own.
//
// Threads: the record is a file under a lock, so processes may share it;
// within one process, call from one thread at a time (the program's main
// thread), as the state folder asks.
#pragma once

#include <string>

namespace origens {

// Notes that the transcript at `texto`, as it is now, was written from the
// recording `gravacao`, whole (`terminado`) or not. Failures are only logged.
void registraTexto(const std::string& texto, const std::string& gravacao, bool terminado);

// Whether `gravacao`, unchanged, has a finished transcript of ours that
// still holds exactly what was written, in whatever language. Failures
// are only logged (and answer false).
bool jaConvertida(const std::string& gravacao);

// Notes that the program made `wav` from the MP3 `mp3`. Failures are only logged.
void registraWav(const std::string& wav, const std::string& mp3);

// Whether `wav`, unchanged, was made by the program from an MP3 that is
// still in the same folder. Failures are only logged (and answer false).
bool ehWavDeMp3(const std::string& wav);

}  // namespace origens
