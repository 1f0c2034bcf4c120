// How a handled failure is told: spoken for the user, and written to the
// error log (comum::registraNoLog) so that its details outlive the screen.
// Everything here speaks, so it runs on the thread that drives the console.
#pragma once

#include <exception>
#include <string>


namespace relato {

// Speaks "Mensagem de erro:", the failure's kind in words and its message,
// each as a line of its own, and logs them (the kind by its code name).
void falaDetalhes(const std::exception& e);

// The report of a recording that cannot be read: what failed, then the
// details.
void falaAudioIlegivel(const std::exception& e);

// "arquivo especificado não foi encontrado." and the hint about names that
// came with odd symbols from a download site.
void falaNaoEncontrado();

}  // namespace relato
