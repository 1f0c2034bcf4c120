// Wrapping of transcript text into lines of at most a given width, counted
// in characters. Threads: any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace transcrito {

// Wraps UTF-8 text into lines of at most `largura` characters (code points);
// a word longer than that stands alone on its line. Throws Falha of kind
// "ErroDeCodificacao" for text that is not valid UTF-8.
std::vector<std::string> quebraTexto(std::string_view texto, std::size_t largura = 100);

}  // namespace transcrito
