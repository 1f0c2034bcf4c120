// The transcript file: text wrapped at 100 columns (saida/quebra_texto.h),
// written or appended, only ever over what this program wrote. Never
// speaks. Threads: textoDoTranscrito on any; grava and Escritor use the
// state records, so one thread at a time (the program's main thread).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comum/falha.h"
#include "estado/trava.h"
#include "estado/transcritos.h"

namespace transcrito {

// The bytes `texto` becomes in the transcript: control characters dropped,
// wrapped at 100 columns, lines joined with "\n" and nothing after the
// last. Throws Falha "ErroDeCodificacao" for text that is not valid UTF-8.
std::string textoDoTranscrito(const std::string& texto);

// Vouches for the open file, given its identity.
using Confere = std::function<bool(int fd, const transcritos::Identidade&)>;

// Makes the file at `caminho` hold its first `manter` bytes followed by
// `bytes`, on disk on return, and gives its identity then. An absent name
// is created (O_EXCL, and only when `manter` is 0); an existing file is
// opened without truncating and changed only once `confere` vouches for
// it. `antes` (if any) runs between that check and the first change, with
// the open file. Throws Falha "NomeTomado" when the name holds anything
// else, "ErroDeArquivo" for other failures.
transcritos::Identidade grava(const std::string& caminho, const Confere& confere, long long manter,
                              std::string_view bytes, const std::function<void(int fd)>& antes = {});

// One transcript being written, part after part, only ever over what this
// program wrote from the same recording. When its name is taken or changed
// meanwhile (the user saved notes under it during a long wait), everything
// written so far goes to the next free name, which `caminho()` then gives.
// Each write is recorded as made from `gravacao`, unfinished until termina().
class Escritor {
 public:
  // `caminho` was chosen from `desejado` (its lock held by the caller);
  // `evitar` and `gravacao` as in transcritos::escolhe.
  Escritor(std::string caminho, std::string desejado, std::vector<std::string> evitar,
           std::optional<origens::Gravacao> gravacao = std::nullopt);

  const std::string& caminho() const { return caminho_; }
  // Every byte of the transcript written or kept so far.
  const std::string& escrito() const { return escrito_; }

  // Called once the file is vouched for and before it changes: the name,
  // the bytes kept there and the bytes about to follow them.
  std::function<void(const std::string& caminho, std::string_view mantidos, std::string_view novos)> antes;

  // Picks up a stopped transcript: keeps its first `manter` bytes, which
  // must still be ours, and cuts the rest. Throws Falha "ErroDeArquivo".
  void retoma(long long manter);

  // Writes `texto` (see textoDoTranscrito) after what this object wrote or
  // kept; the first time, unless resumed, the file starts afresh. Throws
  // Falha ("ErroDeCodificacao", "ErroDeArquivo").
  void acrescenta(const std::string& texto);
  // The same with bytes written as they are (a subtitle file's cues).
  void acrescentaBytes(const std::string& bytes);

  // The conversion wrote all it had to: the file is recorded as whole.
  void termina();

 private:
  bool nosso(int fd, const transcritos::Identidade& id) const;
  void proximoNome();

  std::string caminho_, desejado_;
  std::vector<std::string> evitar_, tentados_;
  std::string escrito_;                         // every byte of the transcript so far
  bool noNomeAtual_ = true;                     // escrito_ is already at caminho_
  std::optional<transcritos::Identidade> ultima_;  // after this object's last write
  std::optional<origens::Gravacao> gravacao_;
  estado::Trava trava_;
};

}  // namespace transcrito
