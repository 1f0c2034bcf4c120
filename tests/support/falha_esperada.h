// A call that must fail with one of the program's failures, and what the
// test checks of that failure.
#pragma once

#include <functional>
#include <string>

#include "comum/falha.h"

namespace teste {

// Runs `chamada`; the comum::Falha it throws (a Recusado or any other kind,
// as thrown) goes to `confere`. When it throws none, the test fails with
// `contexto` and "no failure". Anything else it throws passes through.
void esperaFalha(const std::function<void()>& chamada, const std::function<void(const comum::Falha&)>& confere,
                 const std::string& contexto = "");

}  // namespace teste
