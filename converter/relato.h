// How a handled failure is told: spoken for the user, and written to the
// error log so that its details outlive the screen. What speaks runs on
// the thread that drives the console; registraNoLog writes one line to
// standard error and may be called from any thread.
#pragma once

#include <exception>
#include <string>

namespace relato {

// Speaks "Mensagem de erro:", the failure's kind and its message, each as a
// line of its own, and logs them.
void falaDetalhes(const std::exception& e);

// The report of a recording that cannot be read: what failed, then the
// details.
void falaAudioIlegivel(const std::exception& e);

// Writes the failure to the error log only, after `contexto`.
void registraNoLog(const std::string& contexto, const std::exception& e);

}  // namespace relato
