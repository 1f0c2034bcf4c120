/*
 * Prints one line to standard error and flushes it at once, so it is not left in a buffer.
 */
#include "comum/log.h"

#include <cstdio>

#include "comum/falha.h"

namespace comum {

void registraNoLog(const std::string& contexto, const std::exception& e) {
  std::fprintf(stderr, "%s: %s: %s\n", contexto.c_str(), tipoDaFalha(e).c_str(), e.what());
  std::fflush(stderr);
}

}  // namespace comum
