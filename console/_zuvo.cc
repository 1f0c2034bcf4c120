/*
 * Keeps one process-wide Componente in a function-local static slot: componente() builds the real
 * one on first use when the slot is empty, and instala swaps in another.
 */
#include "console/_zuvo.h"

namespace _zuvo {

namespace {
std::unique_ptr<Componente>& atual() {
  static std::unique_ptr<Componente> c;
  return c;
}
}  // namespace

Componente& componente() {
  if (!atual()) atual() = criaComponenteReal();
  return *atual();
}

// Installing null leaves the slot empty, so the next componente() call builds the real component
// again.
std::unique_ptr<Componente> instala(std::unique_ptr<Componente> novo) {
  auto antigo = std::move(atual());
  atual() = std::move(novo);
  return antigo;
}

}  // namespace _zuvo
