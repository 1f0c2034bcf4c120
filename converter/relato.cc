#include "converter/relato.h"

#include "comum/falha.h"
#include "comum/log.h"
#include "console/zuvo.h"

using comum::falhaEmPalavras;
using comum::registraNoLog;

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

void falaNaoEncontrado() {
  zuvo::sintWriteln("arquivo especificado não foi encontrado.");
  zuvo::sintWriteln(
      "Se você baixou este áudio do YouTube ou de outra plataforma, pode ser que o nome esteja "
      "com algum símbolo que o programa não pode reconhecer. Tente trocar o nome do arquivo.");
}

}  // namespace relato
