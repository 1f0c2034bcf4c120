// The screen model: where the cursor ends up and what each row holds.
#include <gtest/gtest.h>

#include <string>

#include "console/tela.h"

namespace {

struct Caso {
  const char* origem;
  std::string texto;
  int x, y;  // 1-based, as whereX/whereY report
  std::string linha1, ultima;
};

class TelaDezPorQuatro : public testing::TestWithParam<Caso> {};

// x() and y() are zero-based, so one is added to compare them with the 1-based fields; the last
// check reads the row the cursor is on.
TEST_P(TelaDezPorQuatro, CursorELinhas) {
  const auto& c = GetParam();
  _zuvo::Tela t(10, 4);
  t.escreve(c.texto);
  EXPECT_EQ(t.x() + 1, c.x) << c.origem;
  EXPECT_EQ(t.y() + 1, c.y) << c.origem;
  EXPECT_EQ(t.linha(0), c.linha1) << c.origem;
  EXPECT_EQ(t.linha(t.y()), c.ultima) << c.origem;
}

// A row of exactly ten characters leaves the cursor on column 10, and only the eleventh character
// wraps to row 2. Five lines on four rows scroll once, so row 1 holds "2". The ESC and BEL bytes
// take no column, so "[31mab" fills six columns and the cursor ends at column 7.
INSTANTIATE_TEST_SUITE_P(
    Tela, TelaDezPorQuatro,
    testing::Values(
        Caso{"nothing", "", 1, 1, "", ""},
        Caso{"short", "abc", 4, 1, "abc", "abc"},
        Caso{"exactly the width waits on the last column", "abcdefghij", 10, 1, "abcdefghij", "abcdefghij"},
        Caso{"one more wraps", "abcdefghijk", 2, 2, "abcdefghij", "k"},
        Caso{"line feed", "abc\ndef", 4, 2, "abc", "def"},
        Caso{"line feed after a full row is one line", "abcdefghij\nx", 2, 2, "abcdefghij", "x"},
        Caso{"accents are one column", "mãe\xc3\xa9", 5, 1, "mãeé", "mãeé"},
        Caso{"combining mark joins its letter", "cafe\xcc\x81!", 6, 1, "cafe\xcc\x81!", "cafe\xcc\x81!"},
        Caso{"wide characters fill the row", "日本語日本", 10, 1, "日本語日本", "日本語日本"},
        Caso{"a wide character wraps whole", "abcdefghi日", 3, 2, "abcdefghi", "日"},
        Caso{"tab stops every eight", "a\tb", 10, 1, "a       b", "a       b"},
        Caso{"scrolls at the bottom", "1\n2\n3\n4\n5", 2, 4, "2", "5"},
        Caso{"control bytes are not shown", "\x1b[31mab\x07", 7, 1, "[31mab", "[31mab"}));

// apaga goes back by columns: "ab日" with width 2 removes the wide character, and "abcdefghijk"
// with width 2 removes 'k', then 'j' across the wrap, leaving the cursor at column 9 of row 0.
TEST(Tela, ApagaVoltaPelaLarguraDoCaractere) {
  struct {
    std::string texto;
    int largura, x, y;
    std::string linha;
  } casos[] = {{"mãe", 1, 2, 0, "mã"}, {"ab日", 2, 2, 0, "ab"},
               {"abcdefghijk", 2, 9, 0, "abcdefghi"}, {"abcdefghij", 1, 9, 0, "abcdefghi"}};
  for (const auto& c : casos) {
    for (bool relativa : {false, true}) {
      _zuvo::Tela t(10, 4, relativa);
      t.escreve(c.texto);
      const std::string bytes = t.apaga(c.largura);
      EXPECT_EQ(t.x(), c.x) << c.texto;
      EXPECT_EQ(t.y(), c.y) << c.texto;
      EXPECT_EQ(t.linha(0), c.linha) << c.texto;
      t.escreve("Z");
      EXPECT_EQ(t.linha(0), c.linha + "Z") << c.texto;
      // A screen reader's terminal: back over the wrap with relative moves only.
      if (relativa) {
        // In relative mode no absolute positioning 'H' may appear, and a move up one row appears
        // only in the case that crosses the wrap.
        EXPECT_EQ(bytes.find('H'), std::string::npos) << c.texto;
        EXPECT_EQ(bytes.find("\x1b[1A") != std::string::npos, c.texto == "abcdefghijk") << c.texto;
      }
    }
  }
}

TEST(Tela, RepintaDevolveOQueEstavaSob) {
  _zuvo::Tela t(10, 4);
  t.escreve("ab日cd\nxyz");
  // A rectangle starting on the right half of the wide character takes it whole.
  const std::string s = t.repinta(3, 0, 3, 2);
  // 日 spans columns 2 and 3, so the output starts at column 2. On row 1, "xyz" ends at column 2,
  // so columns 3 to 5 come back as spaces.
  EXPECT_NE(s.find(_zuvo::moveCursor(2, 0) + "日cd"), std::string::npos) << s;
  EXPECT_NE(s.find(_zuvo::moveCursor(3, 1) + "   "), std::string::npos) << s;
}

}  // namespace
