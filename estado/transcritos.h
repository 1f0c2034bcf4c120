// Which transcripts and subtitle files this program wrote, from which
// recording and whether whole, so a later run may write over its own file
// of the same recording but never over a file of the user's (a recording
// named gravado.txt, a student's own notes in aula.txt, notes added at the
// end of a transcript of ours) nor over another recording's, and a folder
// converted again skips what is already done.
//
// Threads: the records live in the state database and the locks are files,
// so any number of processes may use them at once; within one process,
// call from one thread at a time (the program's main thread), as the state
// folder asks.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "estado/origens.h"
#include "estado/trava.h"

namespace transcritos {

// A file and exactly what it holds.
struct Identidade {
  unsigned long long dispositivo = 0, inode = 0;
  long long tamanho = 0;
  std::string resumo;  // estado::Resumo of the whole content
  bool operator==(const Identidade&) const = default;
};

// "txt" for "/a/Aula.TXT": the kind of file a record is of.
std::string tipoDe(const std::string& caminho);

// The identity of the open file `fd`, read through it; nothing when it is
// no regular file. Throws Falha "ErroDeArquivo" when it cannot be read.
std::optional<Identidade> identidadeDe(int fd, const std::string& caminho);

// Notes that `caminho` holds `id`, a file this program just wrote from the
// recording `gravacao` (nothing when it is not known), whole when
// `terminado` (its conversion wrote everything the settings asked for). A
// record that cannot be kept costs one line in the error log, never the file.
void registra(const std::string& caminho, const Identidade& id, const std::optional<origens::Gravacao>& gravacao,
              bool terminado);

// Whether the open file `fd` at `caminho`, whose identity is `id`, holds
// exactly what this program wrote there from `gravacao`: the file as
// recorded after the last complete write, or a stopped conversion's
// recorded bytes followed by the beginning of what it was appending.
// Failures are only logged.
bool ehNosso(const std::string& caminho, int fd, const Identidade& id, const origens::Gravacao& gravacao);
// The same, opening it; false for anything but a regular file.
bool ehNosso(const std::string& caminho, const origens::Gravacao& gravacao);

// Which recording the records say made the file at `caminho`, whatever it
// holds now. Failures are only logged (and answer Desconhecida).
enum class Origem { Desconhecida, EstaGravacao, OutraGravacao };
Origem origemDe(const std::string& caminho, const origens::Gravacao& gravacao);

// A file this program wrote from a recording, and how it stands now.
struct Feito {
  enum class Estado { Intacto, Alterado, Ausente };
  std::string caminho;  // absolute
  std::string tipo;     // its extension, in lower case: "txt", "srt", "vtt"
  bool terminado = false;
  Estado estado = Estado::Ausente;
};

// The files written from `gravacao` that lie beside the recording at
// `caminhoDaGravacao`: one indexed look at the records, then each file
// checked. Failures are only logged (and answer none).
std::vector<Feito> feitosDe(const origens::Gravacao& gravacao, const std::string& caminhoDaGravacao);

// Forgets the file at `caminho` (a half-made one, removed). Failures are only logged.
void esquece(const std::string& caminho);

// A lock on the recording at `gravacao` (on the file itself, so a link or
// another path to it is the same recording), so no two windows convert it
// at once. When another window holds it, nothing is taken and `emUso` is
// set; without a state folder nothing is taken either. Throws nothing but
// std::bad_alloc (failures are logged).
struct TravaDaGravacao {
  estado::Trava trava;
  bool emUso = false;
};
TravaDaGravacao travaDaGravacao(const std::string& gravacao);

struct Escolha {
  std::string caminho;
  estado::Trava trava;  // on `caminho`, so no two programs write it at once
};

// The first of `desejado`, "base (1).txt", "base (2).txt", ... that is
// absent or a file of ours from `gravacao` (see ehNosso), whose lock no
// other program holds, that is none of `pular`, and is never a file that is
// one of `evitar` (the recording, the converted WAV). A folder, FIFO,
// device, socket or dangling link at a name means the next name. Without a
// state folder or a known recording only absent names are chosen. Failures
// of the locks and the records are only logged: throws nothing but
// std::bad_alloc.
Escolha escolhe(const std::string& desejado, const std::vector<std::string>& evitar,
                const std::optional<origens::Gravacao>& gravacao, const std::vector<std::string>& pular = {});

}  // namespace transcritos
