// The program proper: the main loop and the stages of a conversion request.
#pragma once

#include <string>

#include "converter/reconhecimento.h"

namespace falatexo {

// Runs start-up's spoken part and the main loop; returns the exit status.
int executa(reconhecimento::Cliente& cliente);

}  // namespace falatexo
