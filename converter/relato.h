// How a handled failure is told: spoken for the user, and written to the
// error log (comum::registraNoLog) so that its details outlive the screen.
// One failure is one message, its cause said once: the log keeps its kind.
// Everything here speaks, so it runs on the thread that drives the console.
#pragma once

#include <exception>
#include <string>


namespace relato {

// Speaks what failed and why in one message: the failure's own sentence
// (a Falha says its cause), or its kind in words for any other exception
// ("falta de memória"); and logs it, the kind by its code name.
void falaDetalhes(const std::exception& e);

// The same after `oQue`, a sentence of what could not be done, in the
// same message.
void falaFalha(const std::string& oQue, const std::exception& e);

// The report of a recording that cannot be read: "Não foi possível ler o
// arquivo de áudio." and why, in one message.
void falaAudioIlegivel(const std::exception& e);

// "arquivo especificado não foi encontrado." and the hint about names that
// came with odd symbols from a download site.
void falaNaoEncontrado();

}  // namespace relato
