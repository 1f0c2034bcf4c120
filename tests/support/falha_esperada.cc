/*
 * Runs a call that must throw comum::Falha, hands the caught failure to a checker, and fails the
 * test when nothing is thrown.
 */
#include "support/falha_esperada.h"

#include <gtest/gtest.h>

namespace teste {

void esperaFalha(const std::function<void()>& chamada, const std::function<void(const comum::Falha&)>& confere,
                 const std::string& contexto) {
  try {
    chamada();
  } catch (const comum::Falha& f) {
    confere(f);
    return;
  }
  ADD_FAILURE() << contexto << (contexto.empty() ? "" : ": ") << "no failure";
}

}  // namespace teste
