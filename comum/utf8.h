// Walking UTF-8 text one code point at a time, for every room that reads
// text character by character.
#pragma once

#include <utf8proc.h>

#include <cstddef>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace comum {

// Calls f(cp, bytes) for each code point of `texto` in order, `bytes` being
// its bytes inside `texto` (so bytes.data() - texto.data() is its offset).
// A byte that does not start a valid sequence (a stray continuation byte, a
// truncated or overlong sequence, a surrogate, past U+10FFFF) comes alone
// as cp -1, and the walk goes on at the next byte. Throws only what f
// throws; runs on the caller's thread.
template <class F>
void paraCadaCaractere(std::string_view texto, F&& f) {
  std::size_t i = 0;
  while (i < texto.size()) {
    utf8proc_int32_t cp;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(texto.data() + i),
                              static_cast<utf8proc_ssize_t>(texto.size() - i), &cp);
    if (n <= 0) {
      f(-1, texto.substr(i, 1));
      ++i;
    } else {
      f(cp, texto.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    }
  }
}

// How many code points `texto` holds, or nothing when it is not valid UTF-8
// (any byte the walk above gives as -1).
inline std::optional<std::size_t> contaCaracteres(std::string_view texto) {
  std::size_t n = 0;
  bool valido = true;
  paraCadaCaractere(texto, [&](utf8proc_int32_t cp, std::string_view) {
    if (cp < 0) valido = false;
    ++n;
  });
  if (!valido) return std::nullopt;
  return n;
}

// `texto` through utf8proc_map with `opcoes` (case folding, composing,
// stripping accents...), or as it is when that fails (broken UTF-8).
inline std::string mapeia(std::string_view texto, int opcoes) {
  utf8proc_uint8_t* mapeado = nullptr;
  const utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(texto.data()), static_cast<utf8proc_ssize_t>(texto.size()),
                   &mapeado, static_cast<utf8proc_option_t>(opcoes));
  std::string saida = n >= 0 ? std::string(reinterpret_cast<const char*>(mapeado), static_cast<std::size_t>(n))
                             : std::string(texto);
  std::free(mapeado);
  return saida;
}

}  // namespace comum
