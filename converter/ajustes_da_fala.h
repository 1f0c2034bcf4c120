// The speech part of the program's settings, as the console takes it: the
// console is told how to speak and nothing else (no key, no address).
#pragma once

#include "configuracao/configuracao.h"
#include "console/zuvo.h"

namespace falatexo {

// Back-end, rate, volume and voice from `ajustes`, each as it was set (an
// unset one stays unset). Never throws.
zuvo::AjustesDaFala ajustesDaFala(const configuracao::Ajustes& ajustes);

}  // namespace falatexo
