/*
 * Builds the room's single file-failure message from an action, a path and errno's text, then
 * throws it.
 */
#include "estado/erro.h"

#include "comum/erro_sistema.h"
#include "comum/falha.h"

namespace estado {

void falhaDeArquivo(const std::string& oQue, const std::string& caminho, int erro) {
  throw Falha("ErroDeArquivo", oQue + " " + caminho + ": " + textoDoErro(erro) + ".");
}

}  // namespace estado
