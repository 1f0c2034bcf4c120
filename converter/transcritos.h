// Which transcripts this program wrote, so a later run may write over its
// own earlier transcript but never over a file of the user's (a recording
// named gravado.txt, a student's own notes in aula.txt).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "converter/estado.h"

namespace transcritos {

// Notes that `caminho` holds, as it is now, a transcript this program
// wrote. Call after every write. A record that cannot be kept costs one
// line in the error log, never the transcript.
void registra(const std::string& caminho);

// Whether `caminho` is a transcript this program wrote that nobody has
// changed since (same file, size and modification time).
bool ehNossoIntacto(const std::string& caminho);

struct Escolha {
  std::string caminho;
  estado::Trava trava;  // held for the whole request, so no two programs interleave it
  bool emUso = false;   // another program holds `caminho`
};

// The first of `desejado`, "base (1).txt", "base (2).txt", ... that is
// absent, or is one of ours and unchanged, or is no regular file (so that
// writing it fails and is reported); never a file that is one of `evitar`
// (the recording, the converted WAV). Its lock is taken; when another
// program holds it, `emUso` is set and nothing is taken.
// `tambemNosso` may vouch for more files (a transcript a killed run left
// longer than it recorded).
Escolha escolhe(const std::string& desejado, const std::vector<std::string>& evitar,
                const std::function<bool(const std::string&)>& tambemNosso = {});

}  // namespace transcritos
