// Where a long conversion stopped: after each part of the split route, a
// small record in the state folder says which recording, language and
// transcript it was and how far it got, so a later run can pick it up
// instead of starting over.
//
// Threads: each record is a file replaced whole, so processes may share
// the folder; within one process, call from one thread at a time (the
// program's main thread), as the state folder asks.
#pragma once

#include <optional>
#include <string>

namespace progresso {

// A file as it was: a changed one is never taken for the same.
struct Retrato {
  std::string caminho;  // absolute
  long long tamanho = 0;
  long long mtimeNs = 0;
  bool operator==(const Retrato&) const = default;
};

struct Registro {
  Retrato gravacao;
  std::string resumoDaGravacao;  // of its first and last megabyte
  std::string idioma;
  std::string texto;             // the transcript's absolute path
  long long tamanhoDoTexto = 0;  // after the last part done
  std::string resumoDoTexto;     // of those bytes
  int parte = 0;                 // the last part done; 0 before the first
  std::string pendente;          // the bytes being appended after tamanhoDoTexto, if any
  std::optional<Retrato> wav;    // for an MP3: the WAV converted from it
  std::string legendas;          // subtitles written beside it: "srt" or "vtt"; "" when none
};

// `caminho` as it is now; nothing when it is no regular file. Throws
// nothing but std::bad_alloc.
std::optional<Retrato> retratoDe(const std::string& caminho);

// A digest of the recording's first and last megabyte. Throws Falha
// "ErroDeArquivo", also for what is no regular file.
std::string resumoDaGravacao(const std::string& caminho);

// A digest of the first `tamanho` bytes of `caminho`; nothing when the file
// is shorter. Throws Falha "ErroDeArquivo" when it cannot be read.
std::optional<std::string> resumoDoInicio(const std::string& caminho, long long tamanho);

// The record kept for the transcript at `texto` (absolute); nothing when
// none. Throws Falha "ErroDeArquivo" when it cannot be read, and
// "RegistroDanificado" when it is not one of ours.
std::optional<Registro> le(const std::string& texto);

// Writes it atomically. Throws Falha "ErroDeArquivo".
void grava(const Registro& registro);

// Removes the record for `texto`, if any; failures are only logged.
void apaga(const std::string& texto);

// Among the records, the one whose recording is `gravacao` as it is now
// (path, size, time and digest), for finding a converted WAV to reuse.
// Failures are only logged.
std::optional<Registro> daGravacao(const std::string& gravacao);

// Whether the open file `fd` of `tamanho` bytes, at `texto`, holds what its
// record says: the recorded text, followed by no more than a beginning of
// the pending bytes (what a run killed while appending leaves). Failures
// are only logged; a damaged record is also removed.
bool textoConfere(const std::string& texto, int fd, long long tamanho);

// Removes records, and other state files, untouched for `dias` days;
// a lock someone holds stays. Failures are only logged.
void limpaAntigos(int dias = 90);

}  // namespace progresso
