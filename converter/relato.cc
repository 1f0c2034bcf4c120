#include "converter/relato.h"

#include "comum/falha.h"
#include "console/zuvo.h"

using comum::falhaEmPalavras;

namespace relato {

void falaDetalhes(const std::exception& e) {
  registraNoLog("Falha relatada", e);
  zuvo::sintWriteln("Mensagem de erro:");
  zuvo::sintWriteln(falhaEmPalavras(e));
  zuvo::sintWriteln(e.what());
}

void falaAudioIlegivel(const std::exception& e) {
  zuvo::sintWriteln("Não foi possível ler o arquivo de áudio.");
  falaDetalhes(e);
}

}  // namespace relato
