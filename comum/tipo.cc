/*
 * Names an exception's kind: a Falha's own tipo, else the demangled C++ type name, or the raw
 * mangled name when demangling fails.
 */
#include "comum/tipo.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "comum/falha.h"

std::string tipoDaFalha(const std::exception& e) {
  if (const auto* falha = dynamic_cast<const Falha*>(&e)) return falha->tipo;
  int estado = 0;
  std::unique_ptr<char, decltype(&std::free)> nome(
      abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &estado), &std::free);
  // A nonzero estado or a null buffer means demangling failed; unique_ptr frees the buffer that
  // __cxa_demangle allocated.
  return estado == 0 && nome ? nome.get() : typeid(e).name();
}
