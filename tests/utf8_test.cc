// The shared UTF-8 walk: what each step hands over, above all for bytes
// that are not UTF-8, which the screen, the spelling, the transcript and
// the subtitles all count on being handed over alone, one at a time; and
// the count of code points that settings and phrase files rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "comum/utf8.h"

namespace {

using Passo = std::pair<int, std::string>;  // code point (-1: not UTF-8) and its bytes

struct Caso {
  const char* origem;
  std::string texto;
  std::vector<Passo> passos;
};

TEST(Utf8, ParaCadaCaractereDaCadaCodigoComSeusBytes) {
  const std::vector<Caso> casos = {
      {"vazio", "", {}},
      {"ASCII e NUL", std::string("a\0b", 3), {{'a', "a"}, {0, std::string(1, '\0')}, {'b', "b"}}},
      {"dois, três e quatro bytes", "é€😀",
       {{0xE9, "é"}, {0x20AC, "€"}, {0x1F600, "😀"}}},
      {"letra e acento combinante", "e\xCC\x81", {{'e', "e"}, {0x301, "\xCC\x81"}}},
      {"byte de continuação solto", "\x80" "a", {{-1, "\x80"}, {'a', "a"}}},
      {"sequência cortada no fim", "a\xE2\x82", {{'a', "a"}, {-1, "\xE2"}, {-1, "\x82"}}},
      {"sequência cortada antes de ASCII", "\xC3" "b", {{-1, "\xC3"}, {'b', "b"}}},
      {"forma longa demais", "\xC0\xAF", {{-1, "\xC0"}, {-1, "\xAF"}}},
      {"surrogate", "\xED\xA0\x80", {{-1, "\xED"}, {-1, "\xA0"}, {-1, "\x80"}}},
      {"além de U+10FFFF", "\xF4\x90\x80\x80",
       {{-1, "\xF4"}, {-1, "\x90"}, {-1, "\x80"}, {-1, "\x80"}}},
      {"C1 válido", "\xC2\x85", {{0x85, "\xC2\x85"}}},
  };
  for (const auto& c : casos) {
    std::vector<Passo> passos;
    std::size_t esperado = 0;  // where the next step must start: no byte skipped or repeated
    comum::paraCadaCaractere(c.texto, [&](utf8proc_int32_t cp, std::string_view bytes) {
      EXPECT_EQ(bytes.data(), c.texto.data() + esperado) << c.origem;
      esperado += bytes.size();
      passos.emplace_back(cp, std::string(bytes));
    });
    EXPECT_EQ(passos, c.passos) << c.origem;
    // The count: every step, unless one of them is not UTF-8.
    const bool valido = std::none_of(c.passos.begin(), c.passos.end(), [](const Passo& p) { return p.first < 0; });
    EXPECT_EQ(comum::contaCaracteres(c.texto), valido ? std::optional(c.passos.size()) : std::nullopt) << c.origem;
  }
}

}  // namespace
