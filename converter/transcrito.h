// The transcript file: text wrapped at 100 columns, written or appended.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "comum/falha.h"

// Wraps UTF-8 text into lines of at most `largura` characters (code points);
// a word longer than that stands alone on its line. Throws Falha of kind
// "ErroDeCodificacao" for text that is not valid UTF-8.
std::vector<std::string> quebraTexto(std::string_view texto, std::size_t largura = 100);

// Wraps `texto` and writes it to `novoCaminho`: afresh for parts 0 and 1,
// appended for later parts. The lines are joined with "\n" and nothing
// follows the last. When it returns, the text is on disk. Throws Falha
// ("ErroDeCodificacao", "ErroDeArquivo") on failure.
void salvaTxt(const std::string& texto, const std::string& novoCaminho, int parteAtual);
