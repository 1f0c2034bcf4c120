// Picking up a long conversion where an earlier run stopped, as the user
// hears it: the question whether to go on from there, and how to do so
// later. The record of how far it got, and the files that record follows,
// are in saida/retomavel.h.
//
// Threads: everything here runs on the conversion's own thread (it speaks
// and reads keys through the console).
#pragma once

#include "saida/retomavel.h"

namespace retomada {

enum class Decisao { Continua, Recomeca, Desiste };

// Asks whether to go on after part `parte`, until "s", "n" or Esc is
// pressed; any other key is told "Opção inválida." and the question comes
// again. Throws only what the console throws.
Decisao perguntaSeContinua(int parte);

// Said after a failure report, when a later run can pick up from here.
// Throws only what the console throws.
void indicaComoContinuar(const retomavel::Progresso& progresso);

}  // namespace retomada
