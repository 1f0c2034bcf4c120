#include "converter/relato.h"

#include <cstdio>

#include "comum/falha.h"
#include "console/zuvo.h"

using comum::tipoDaFalha;

namespace relato {

void registraNoLog(const std::string& contexto, const std::exception& e) {
  std::fprintf(stderr, "%s: %s: %s\n", contexto.c_str(), tipoDaFalha(e).c_str(), e.what());
  std::fflush(stderr);
}

void falaDetalhes(const std::exception& e) {
  registraNoLog("Falha relatada", e);
  zuvo::sintWriteln("Mensagem de erro:");
  zuvo::sintWriteln(tipoDaFalha(e));
  zuvo::sintWriteln(e.what());
}

void falaAudioIlegivel(const std::exception& e) {
  zuvo::sintWriteln("Não foi possível ler o arquivo de áudio.");
  falaDetalhes(e);
}

}  // namespace relato
