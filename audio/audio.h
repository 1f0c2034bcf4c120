// The audio toolkit: measuring any recording, cutting it into WAV parts or
// reading its stretches straight, converting MP3 to WAV. Recordings are
// read by their content, not their name (see audio/leitor.h for the
// formats). Streams through files, so memory does not grow with a
// recording's length.
//
// Failures are Falha with kind "ErroDeAudio" when the recording is at fault
// (not audio, damaged, empty, truncated, an impossible header) and
// "ErroDeArquivo" when the system is (no space, no permission, a folder that
// vanished, a read-only file system). Each message is one Portuguese
// sentence naming the file and the cause.
//
// Files are written unseen and named only when complete; a name already in
// use is never written over: the next free "base (N).ext" is taken instead
// ("aula.wav.part" gives "aula.wav (1).part"). Nothing half-written outlives
// the program, whether it returns, exits, throws or is stopped by SIGINT,
// SIGTERM, SIGHUP or SIGQUIT (and, where the file system has unnamed files,
// even SIGKILL).
//
// Threads: every call does its work on the caller's thread and starts none;
// `progresso` is called on that same thread. Separate calls and objects may
// run on separate threads at once (the decoding libraries are set up once,
// under a lock); one Cortador, or one Leitor, serves one thread at a time.
#pragma once

#include <memory>
#include <string>

#include "audio/leitor.h"
#include "comum/falha.h"

namespace audio {

class Fonte;

// Duration of any recording in whole milliseconds, floor(frames * 1000 /
// rate), exact to the sample: where the container keeps no reliable count
// the recording is decoded once to count it, calling `progresso` (see
// audio/leitor.h) as it goes. Throws "ErroDeAudio" or "ErroDeArquivo" as
// Leitor does, "Cancelado" when `progresso` says stop.
long long duracaoMs(const std::string& arquivo, const Progresso& progresso = {});

// Converts an MP3 to a 16-bit PCM WAV of the same rate and channels, under
// `wav` or, when that name is taken, the next free one beside it; returns
// the name used. A file whose content is another audio format is converted
// from what it is (its own sample format where libsndfile reads it as PCM).
// Damaged, cut-off or empty MP3s fail with "ErroDeAudio" and write nothing;
// samples past full scale are clipped. Throws "ErroDeArquivo" when the MP3
// cannot be read or the WAV cannot be written, "Cancelado" (writing
// nothing) when `progresso`, called as it goes, says stop.
std::string mp3ParaWav(const std::string& mp3, const std::string& wav, const Progresso& progresso = {});

// Cuts one recording into parts, forward only: each call's start must be at
// or after the previous call's end. The source stays open between calls, so
// cutting a whole recording decodes it once.
class Cortador {
 public:
  // Opens `arquivo`; throws as Leitor does. `progresso` hears of every
  // decode the cutter does (skipping to a part's start, reading a part) and
  // can stop it with "Cancelado".
  explicit Cortador(const std::string& arquivo, Progresso progresso = {});
  ~Cortador();
  Cortador(const Cortador&) = delete;
  Cortador& operator=(const Cortador&) = delete;

  // Writes frames [floor(inicioMs*rate/1000), floor(fimMs*rate/1000)) as a
  // WAV of the recording's rate and channels (16-bit PCM for decoded
  // sources, the source's own sample format where libsndfile reads plain
  // PCM or float) under `destino` or the next free name; returns the name
  // used. Throws "ErroDeAudio" for a stretch that is invalid, goes back
  // before the previous end, or passes the recording's end (nothing is
  // written then), or for damaged data; "ErroDeArquivo" when the part
  // cannot be written.
  std::string corta(long long inicioMs, long long fimMs, const std::string& destino);

  // The same stretch, read straight from the recording instead of through a
  // file: a Leitor whose frames are exactly those corta would write (as
  // float or 16-bit samples). Skips to the start at once. The Leitor reads
  // through this cutter, so it must not outlive it, and a later call starts
  // where its reading stopped. Throws as corta does, for a stretch that
  // passes the end only when the reading gets there.
  Leitor trecho(long long inicioMs, long long fimMs);

 private:
  std::unique_ptr<Fonte> fonte_;
  long long posicao_ = 0;  // frames read so far
};

}  // namespace audio
