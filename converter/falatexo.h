// The main loop and the first stage of a conversion request. The
// converter's flow runs on one thread, the one that drives the console; the
// service's requests in flight at once are driven on it too, between waits.
#pragma once

#include <string>
#include <vector>

#include "configuracao/configuracao.h"
#include "converter/transcricao.h"
#include "reconhecimento/reconhecimento.h"

namespace falatexo {

enum class Desfecho {
  Reinicia,  // the named file was not found: the name prompt comes again
  Sai,       // the name was empty: the program ends
  Termina,   // the request ran to its end: the continue question follows
};

// One conversion request: name prompt and check, audio preparation,
// transcription, the waits sounding as `espera` says.
Desfecho converte(const reconhecimento::Cliente& cliente, const transcricao::Espera& espera = {});

// The continue question: true for "s"; false for "n", after the console
// has been ended.
bool deseja();

// Greets the user, says what the start found about the service's key (and
// asks for one when none is set, see acesso.h), converts the recordings
// `arquivos` names (from the command line) as one batch, then runs
// requests until the user leaves; returns the exit status. `cliente` gives
// way to one with the key the user types; `ajustes` are the settings it
// was made from (what the start says about the settings file).
int executa(reconhecimento::Cliente cliente, const std::vector<std::string>& arquivos = {},
            const configuracao::Ajustes& ajustes = {});

}  // namespace falatexo
