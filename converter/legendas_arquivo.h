// The subtitle file beside the transcript, written part by part with the
// transcript's guarantees: only ever over what this program wrote, on disk
// after each part, and picked up where a stopped conversion left it.
#pragma once

#include <string>
#include <vector>

#include "converter/legendas.h"
#include "converter/pedido.h"
#include "converter/transcrito.h"
#include "estado/progresso.h"
#include "reconhecimento/palavras.h"

namespace legendas {

class Arquivo {
 public:
  // The file at `pedido.legendas` (not empty), whose format its extension
  // gives. With `comRegistro` (the split route), a progress record of its
  // own in the state folder says how far it got.
  Arquivo(const pedido::Pedido& pedido, bool comRegistro);

  // Where it is now: a name taken meanwhile moves it to the next free one.
  const std::string& caminho() const { return escritor_.caminho(); }

  // Whether an earlier run of this conversion left the file exactly as it
  // was after `parte` parts (its record, and the file, say so).
  bool confere(int parte);
  // Keeps what confere vouched for and cuts the rest. Throws Falha "ErroDeArquivo".
  void retoma();
  // The answer was to start over: nothing of the earlier run counts.
  void recomeca();

  // Appends the cues of one part's words (times from the part's start,
  // which lies `inicioDaParteMs` into the recording); the first call
  // starts the file, even without cues. Throws Falha "ErroDeArquivo".
  void acrescenta(const std::vector<reconhecimento::Palavra>& palavras, long long inicioDaParteMs);

  void parteFeita(int parte);
  // Removes the record: the conversion is complete.
  void apaga();

 private:
  void antesDeGravar(const std::string& caminho, std::string_view mantidos, std::string_view novos);
  void grava(const progresso::Registro& r);

  Formato formato_;
  transcrito::Escritor escritor_;
  bool iniciado_ = false;
  Conteudo conteudo_;
  progresso::Registro base_;
  bool ativo_ = false, existe_ = false;
  int feitas_ = 0;
  long long tamanhoFeito_ = 0;
};

}  // namespace legendas
