// The subtitle file beside the transcript, written part by part with the
// transcript's guarantees: only ever over what this program wrote from the
// same recording, on disk after each part, and picked up where a stopped
// conversion left it (a resumable file, see saida/retomavel.h, whose
// progress is kept with the transcript's). Never speaks. Threads: one
// thread at a time (the program's main thread), as the state room asks.
#pragma once

#include <string>
#include <vector>

#include "reconhecimento/palavras.h"
#include "saida/legendas.h"
#include "saida/retomavel.h"
#include "saida/transcrito.h"

namespace legendas {

// The format a subtitle file's name gives: WebVTT for ".vtt", else SubRip.
Formato formatoDoCaminho(const std::string& caminho);

class Arquivo {
 public:
  // The file `escritor` writes, whose format the extension of the name it
  // starts at gives, followed by `progresso` (which must outlive it) when
  // there is one.
  explicit Arquivo(transcrito::Escritor escritor, retomavel::Progresso* progresso = nullptr);

  // Where it is now: a name taken meanwhile moves it to the next free one.
  const std::string& caminho() const { return arquivo_.caminho(); }
  // Every byte of it written or kept so far.
  const std::string& escrito() const { return arquivo_.escrito(); }

  // Picks up a stopped file where its record says. Throws Falha
  // "ErroDeArquivo".
  void retoma();

  // Appends the cues of one part's words (times from the part's start,
  // which lies `inicioDaParteMs` into the recording); the first call
  // starts the file, even without cues. Throws Falha "ErroDeArquivo".
  void acrescenta(const std::vector<reconhecimento::Palavra>& palavras, long long inicioDaParteMs);

  // The conversion wrote all it had to: the file is recorded as whole.
  void termina() { arquivo_.termina(); }

 private:
  Formato formato_;
  retomavel::Arquivo arquivo_;
  bool iniciado_ = false;
  Conteudo conteudo_;
};

}  // namespace legendas
