// What a recording is, so a file made from it belongs to it by what it is
// rather than by its name, and which WAVs the program made from an MP3, so
// a folder never offers a converted WAV as a recording of its own.
//
// Threads: the records live in the state database; within one process,
// call from one thread at a time (the program's main thread), as the state
// folder asks.
#pragma once

#include <functional>
#include <set>
#include <string>

namespace origens {

// A recording by its content: the same recording renamed or copied is
// still itself; a recording made again under the same name is another.
struct Gravacao {
  long long tamanho = 0;
  std::string resumo;  // estado::Resumo of the whole content
  bool operator==(const Gravacao&) const = default;
};

// Told the fraction read so far while a recording is read whole; false
// gives the reading up.
using Continua = std::function<bool(double fracao)>;

// The recording at `caminho`. Read whole only when the state database does
// not remember it unchanged (same device, inode, size and times); a read
// also teaches the records an older version left which recording is
// theirs. Opened without blocking and read only when it is a regular file.
// Throws Falha "ErroDeArquivo" (no regular file, unreadable) and
// "Cancelado" (when `continua` says so).
Gravacao identidade(const std::string& caminho, const Continua& continua = {});

// Notes that the program made `wav` from the MP3 `mp3`. Failures are only logged.
void registraWav(const std::string& wav, const std::string& mp3);

// The names of the WAVs in `pasta` ("" for the working folder) that the
// program made from an MP3 still in that folder, unchanged since: one
// look at the records for the whole folder. Failures are only logged (and
// answer none).
std::set<std::string> wavsDeMp3(const std::string& pasta);

}  // namespace origens
