// Where a long conversion stopped: after each part of the split route, one
// record in the state database says which recording and language it was,
// how far it got, and what its transcript and its subtitle file held then,
// so a later run can pick it up instead of starting over. Both files of a
// conversion live in that one record, written whole each time, so a run
// killed at any point never leaves them disagreeing.
//
// Threads: within one process, call from one thread at a time (the
// program's main thread), as the state folder asks.
#pragma once

#include <optional>
#include <string>

#include "estado/origens.h"

namespace progresso {

// A file as it was: a changed one is never taken for the same.
struct Retrato {
  std::string caminho;  // absolute
  long long tamanho = 0;
  long long mtimeNs = 0;
  bool operator==(const Retrato&) const = default;
};

// One file of a conversion, as far as it got.
struct Escrito {
  std::string caminho;    // absolute
  long long tamanho = 0;  // after the last part done
  std::string resumo;     // estado::Resumo of those bytes
  std::string pendente;   // the bytes being appended after them, if any
};

struct Registro {
  Retrato gravacao;
  std::string resumoDaGravacao;  // origens::Gravacao's: of the whole recording
  std::string idioma;
  int parte = 0;                 // the last part done in both files; 0 before the first
  Escrito texto;
  std::string legendas;          // subtitles written beside it: "srt" or "vtt"; "" when none
  Escrito dasLegendas;           // when there are subtitles
  std::optional<Retrato> wav;    // for an MP3: the WAV converted from it
};

// `caminho` as it is now; nothing when it is no regular file. Throws
// nothing but std::bad_alloc.
std::optional<Retrato> retratoDe(const std::string& caminho);

// The record of the conversion whose transcript is `texto` (absolute);
// nothing when none. Throws Falha "ErroDeArquivo" when it cannot be read,
// and "RegistroDanificado" when it does not hold together.
std::optional<Registro> le(const std::string& texto);

// Writes it whole, in one transaction; when the transcript moved to
// another name, the record of its earlier name `antes` gives way in the
// same transaction. Throws Falha "ErroDeArquivo".
void grava(const Registro& registro, const std::string& antes = {});

// Removes the record of the transcript `texto`, if any; failures are only logged.
void apaga(const std::string& texto);

// Among the records, one whose recording is `gravacao` as it is now (path,
// size, time and content), for finding a converted WAV to reuse. Failures
// are only logged.
std::optional<Registro> daGravacao(const std::string& gravacao);

// Whether the open file `fd` of `tamanho` bytes holds what `escrito` says:
// its recorded bytes, followed by no more than a beginning of the pending
// ones (what a run killed while appending leaves). Throws Falha
// "ErroDeArquivo" when the file cannot be read.
bool confere(const Escrito& escrito, int fd, long long tamanho);

// Whether the open file `fd` of `tamanho` bytes at `caminho`, a transcript
// or subtitle file, holds what the record of a stopped conversion of
// `gravacao` says of it. Failures are only logged; a damaged record is
// also removed.
bool confere(const std::string& caminho, int fd, long long tamanho, const origens::Gravacao& gravacao);

}  // namespace progresso
