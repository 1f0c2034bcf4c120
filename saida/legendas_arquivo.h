// The subtitle file beside the transcript, written part by part with the
// transcript's guarantees: only ever over what this program wrote from the
// same recording, on disk after each part, and picked up where a stopped
// conversion left it (its progress is kept with the transcript's, see
// retomada::RegistroDeProgresso).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "converter/legendas.h"
#include "converter/pedido.h"
#include "converter/transcrito.h"
#include "estado/origens.h"
#include "reconhecimento/palavras.h"

namespace legendas {

class Arquivo {
 public:
  // The file at `pedido.legendas` (not empty), whose format its extension
  // gives, made from the recording `gravacao`.
  Arquivo(const pedido::Pedido& pedido, const std::optional<origens::Gravacao>& gravacao);

  // Where it is now: a name taken meanwhile moves it to the next free one.
  const std::string& caminho() const { return escritor_.caminho(); }
  // Every byte of it written or kept so far.
  const std::string& escrito() const { return escritor_.escrito(); }

  // Called once the file is vouched for and before it changes, as
  // transcrito::Escritor::antes is.
  void antesDeGravar(std::function<void(const std::string& caminho, std::string_view mantidos,
                                        std::string_view novos)> antes) {
    escritor_.antes = std::move(antes);
  }

  // Picks up a stopped file: keeps its first `manter` bytes, which must
  // still be ours, and cuts the rest. Throws Falha "ErroDeArquivo".
  void retoma(long long manter);

  // Appends the cues of one part's words (times from the part's start,
  // which lies `inicioDaParteMs` into the recording); the first call
  // starts the file, even without cues. Throws Falha "ErroDeArquivo".
  void acrescenta(const std::vector<reconhecimento::Palavra>& palavras, long long inicioDaParteMs);

  // The conversion wrote all it had to: the file is recorded as whole.
  void termina() { escritor_.termina(); }

 private:
  Formato formato_;
  transcrito::Escritor escritor_;
  bool iniciado_ = false;
  Conteudo conteudo_;
};

}  // namespace legendas
