// What spelling a text says, one name per character.
#pragma once

#include <string>
#include <vector>

namespace _zuvo {

// One entry per character (a letter with its combining accents counts as
// one): letters and digits as they are, spaces and punctuation by their
// Portuguese names. "2.1" gives {"2", "ponto", "1"}.
std::vector<std::string> nomesParaSoletrar(const std::string& texto);

}  // namespace _zuvo
