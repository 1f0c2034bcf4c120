// Small text aids that more than one subsystem needs.
// Threads: nothing here keeps state; any thread may call it.
#pragma once

#include <string>
#include <string_view>

namespace comum {

// `texto` without the characters of `brancos` at either end; "" when it
// holds nothing else. Callers say which blanks they mean: a line read
// whole keeps no "\n", while a service's answer may end in one.
std::string apara(std::string_view texto, std::string_view brancos);

}  // namespace comum
