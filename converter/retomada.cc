/*
 * Asks on the console whether a stopped conversion goes on, and after a failure says how a later
 * run picks up.
 */
#include "converter/retomada.h"

#include <string>

#include "console/zuvo.h"

namespace retomada {

Decisao perguntaSeContinua(int parte) {
  for (;;) {
    zuvo::sintWriteln("A conversão anterior deste arquivo parou depois da parte " + std::to_string(parte) +
                      ". Deseja continuar de onde parou?");
    zuvo::Tecla tecla = zuvo::sintReadKey();
    // Only lowercase keys match: "S" or "N" get "Opção inválida." and the question again.
    if (tecla == "s") return Decisao::Continua;
    if (tecla == "n") return Decisao::Recomeca;
    if (tecla == zuvo::ESC) return Decisao::Desiste;
    zuvo::sintWriteln("Opção inválida.");
  }
}

void indicaComoContinuar(const retomavel::Progresso& progresso) {
  // When the record cannot be continued, nothing is said.
  if (progresso.continuavel()) zuvo::sintWriteln("Para continuar de onde parou, converta o mesmo arquivo de novo.");
}

}  // namespace retomada
