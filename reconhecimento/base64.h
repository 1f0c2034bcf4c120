// Base64 (standard alphabet, padded), as JSON carries audio bytes.
#pragma once

#include <cstddef>
#include <string>

namespace base64 {

std::string codifica(const std::string& bytes);

// Appends the encoding to `saida`, so a large body is built without a copy.
void acrescenta(std::string& saida, const std::string& bytes);

// Length of the encoding of `n` bytes.
constexpr std::size_t tamanho(std::size_t n) { return (n + 2) / 3 * 4; }

// Characters [de, de + n) of the encoding of `bytes` into `destino`, so a
// body can be encoded as it is sent instead of kept whole.
void codificaTrecho(const std::string& bytes, std::size_t de, std::size_t n, char* destino);

}  // namespace base64
