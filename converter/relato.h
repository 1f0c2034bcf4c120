// How a handled failure is told: spoken for the user, and written to the
// error log so that its details outlive the screen. What speaks runs on
// the thread that drives the console; registraNoLog writes one line to
// standard error and may be called from any thread.
#pragma once

#include <exception>
#include <string>

#include "comum/log.h"

namespace relato {

// Speaks "Mensagem de erro:", the failure's kind in words and its message,
// each as a line of its own, and logs them (the kind by its code name).
void falaDetalhes(const std::exception& e);

// The report of a recording that cannot be read: what failed, then the
// details.
void falaAudioIlegivel(const std::exception& e);

// Writing the failure to the error log only lives with the other
// program-wide aids; the converter calls it by its short name.
using comum::registraNoLog;

}  // namespace relato
