// How a handled failure is told: spoken for the user, and written to the
// error log so that its details outlive the screen.
#pragma once

#include <exception>
#include <string>

#include "comum/log.h"

// Speaks "Mensagem de erro:", the failure's kind and its message, each as a
// line of its own, and logs them.
void falaDetalhes(const std::exception& e);

// The report of a recording that cannot be read: what failed, then the
// details.
void falaAudioIlegivel(const std::exception& e);

// Writing the failure to the error log only lives with the other
// program-wide aids; the converter calls it by its short name.
using comum::registraNoLog;
