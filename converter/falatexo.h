// The main loop and the first stage of a conversion request. The
// converter's flow runs on one thread, the one that drives the console; the
// service's requests in flight at once are driven on it too, between waits.
#pragma once

#include <string>
#include <vector>

#include "reconhecimento/reconhecimento.h"

namespace falatexo {

enum class Desfecho {
  Reinicia,  // the named file was not found: the name prompt comes again
  Sai,       // the name was empty: the program ends
  Termina,   // the request ran to its end: the continue question follows
};

// One conversion request: name prompt and check, audio preparation,
// transcription.
Desfecho converte(const reconhecimento::Cliente& cliente);

// The continue question: true for "s"; false for "n", after the console
// has been ended.
bool deseja();

// Greets the user, converts the recordings `arquivos` names (from the
// command line) as one batch, then runs requests until the user leaves;
// returns the exit status.
int executa(const reconhecimento::Cliente& cliente, const std::vector<std::string>& arquivos = {});

}  // namespace falatexo
