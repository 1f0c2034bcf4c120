// Which transcripts this program wrote, so a later run may write over its
// own earlier transcript but never over a file of the user's (a recording
// named gravado.txt, a student's own notes in aula.txt, notes added at the
// end of a transcript of ours).
//
// Threads: the record is a file under a lock, so any number of processes
// may use it at once; within one process, call from one thread at a time
// (the program's main thread), as the state folder asks.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "estado/trava.h"

namespace transcritos {

// A file and exactly what it holds.
struct Identidade {
  unsigned long long dispositivo = 0, inode = 0;
  long long tamanho = 0;
  std::string resumo;  // estado::Resumo of the whole content
  bool operator==(const Identidade&) const = default;
};

// The identity of the open file `fd`, read through it; nothing when it is
// no regular file. Throws Falha "ErroDeArquivo" when it cannot be read.
std::optional<Identidade> identidadeDe(int fd, const std::string& caminho);

// Notes that `caminho` holds `id`, a transcript this program just wrote
// whole. A record that cannot be kept costs one line in the error log,
// never the transcript.
void registra(const std::string& caminho, const Identidade& id);
// The same for the file as it is now.
void registra(const std::string& caminho);

// Whether the open file `fd` at `caminho`, whose identity is `id`, holds
// exactly what this program wrote there: the transcript as recorded after
// the last complete write, or a stopped conversion's recorded text followed
// by the beginning of the part it was appending. Failures are only logged.
bool ehNosso(const std::string& caminho, int fd, const Identidade& id);
// The same, opening it; false for anything but a regular file.
bool ehNosso(const std::string& caminho);

struct Escolha {
  std::string caminho;
  estado::Trava trava;             // on `caminho`, so no two programs write it at once
  estado::Trava travaDaGravacao;   // on the recording, so no two programs convert it at once
  bool emUso = false;              // another program converts this very recording
};

// The first of `desejado`, "base (1).txt", "base (2).txt", ... that is
// absent or one of ours (see ehNosso), whose lock no other program holds,
// that is none of `pular`, and is never a file that is one of `evitar` (the
// recording, the converted WAV). A folder, FIFO, device, socket or dangling
// link at a name means the next name. When `gravacao` is given, its lock is
// taken first; when another program holds it, `emUso` is set and nothing
// else is taken. Without a state folder only absent names are chosen.
// Failures of the locks and the record are only logged: throws nothing but
// std::bad_alloc.
Escolha escolhe(const std::string& desejado, const std::vector<std::string>& evitar,
                const std::string& gravacao = {}, const std::vector<std::string>& pular = {});

}  // namespace transcritos
