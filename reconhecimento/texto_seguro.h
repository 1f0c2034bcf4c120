// What a server says is shown, spoken and logged: it must not leak the key,
// flood the screen, or forge a line of the program's own.
#pragma once

#include <cstddef>
#include <string>

namespace texto_seguro {

inline constexpr std::size_t kMaximoDeCaracteres = 300;

// `texto` with every stretch that matches a piece of `chave` at least 8
// characters long (the whole key when it is shorter), in any letter case,
// replaced by "***".
std::string mascaraChave(const std::string& texto, const std::string& chave);

// `texto` on one line and at most `maximo` code points long: line breaks,
// control and bidirectional formatting characters become spaces, invalid
// UTF-8 becomes U+FFFD, and a longer text is cut at the end of its last
// whole word, ending in "…"; inside a word when no space comes before the
// cut, or when ending at the last space would keep less than half of
// `maximo` (a run of data rather than a word).
std::string umaLinha(const std::string& texto, std::size_t maximo = kMaximoDeCaracteres);

// Both, in that order: the key is masked before the cut can split it.
std::string daMensagem(const std::string& texto, const std::string& chave);

}  // namespace texto_seguro
