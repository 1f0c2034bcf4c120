// The error log (standard error, which the program sends to its log file):
// a handled failure's details, kept where they outlive the screen. May run
// on any thread; each call writes whole lines and flushes them.
#pragma once

#include <exception>
#include <string>

namespace comum {

// Writes the failure to the error log only, after `contexto`: the
// context, the failure's kind and its message on one line.
void registraNoLog(const std::string& contexto, const std::exception& e);

}  // namespace comum
