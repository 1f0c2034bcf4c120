// Key decoding from raw terminal bytes, through a real pipe.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "console/teclas.h"
#include "console/zuvo.h"

namespace {

// Decodes every key in `bytes`, written all at once and followed by the end of input.
std::vector<std::string> decodifica(const std::string& bytes) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  // All bytes are written before any reading, so they must fit in the pipe's buffer, which these
  // short inputs do.
  EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fds[1]);
  // The write end is already closed, so the reader sees end of input after the last byte, and
  // leTecla's empty result ends the loop.
  _zuvo::LeitorDeTeclas leitor(fds[0]);
  std::vector<std::string> teclas;
  while (auto t = leitor.leTecla()) teclas.push_back(*t);
  ::close(fds[0]);
  return teclas;
}

// origem is printed with any failure, to tell apart cases that share the same expected key.
struct Caso {
  const char* origem;
  std::string bytes;
  std::string tecla;
};

class SequenciaDeTecla : public testing::TestWithParam<Caso> {};

// Each case must decode to exactly one key: a sequence split into several keys fails as surely as
// a wrong key.
TEST_P(SequenciaDeTecla, DaUmaSoTecla) {
  const auto& c = GetParam();
  EXPECT_EQ(decodifica(c.bytes), std::vector<std::string>{c.tecla}) << c.origem;
}

using namespace zuvo;

// Several encodings map to one key, such as the xterm, vt220 and console forms of F1. Two cases
// feed the same bytes and expect ALT_F1 and CONTROL_F11 respectively, so both pass only while
// those two compare equal.
INSTANTIATE_TEST_SUITE_P(
    Teclas, SequenciaDeTecla,
    testing::Values(
        Caso{"xterm up", "\x1b[A", CIMA}, Caso{"xterm down", "\x1b[B", BAIXO},
        Caso{"xterm right", "\x1b[C", DIREITA}, Caso{"xterm left", "\x1b[D", ESQUERDA},
        Caso{"application up", "\x1bOA", CIMA}, Caso{"application left", "\x1bOD", ESQUERDA},
        Caso{"ctrl+up gives up", "\x1b[1;5A", CIMA},
        Caso{"xterm home", "\x1b[H", HOME}, Caso{"xterm end", "\x1b[F", END},
        Caso{"application home", "\x1bOH", HOME}, Caso{"application end", "\x1bOF", END},
        Caso{"console home", "\x1b[1~", HOME}, Caso{"console end", "\x1b[4~", END},
        Caso{"rxvt home", "\x1b[7~", HOME}, Caso{"rxvt end", "\x1b[8~", END},
        Caso{"insert", "\x1b[2~", INSERT}, Caso{"delete", "\x1b[3~", DELETE},
        Caso{"page up", "\x1b[5~", PAGEUP}, Caso{"page down", "\x1b[6~", PAGEDOWN},
        Caso{"xterm F1", "\x1bOP", F1}, Caso{"xterm F2", "\x1bOQ", F2},
        Caso{"xterm F3", "\x1bOR", F3}, Caso{"xterm F4", "\x1bOS", F4},
        Caso{"vt220 F1", "\x1b[11~", F1}, Caso{"vt220 F4", "\x1b[14~", F4},
        Caso{"F5", "\x1b[15~", F5}, Caso{"F6", "\x1b[17~", F6}, Caso{"F7", "\x1b[18~", F7},
        Caso{"F8", "\x1b[19~", F8}, Caso{"F9", "\x1b[20~", F9}, Caso{"F10", "\x1b[21~", F10},
        Caso{"F11", "\x1b[23~", F11}, Caso{"F12", "\x1b[24~", F12},
        Caso{"console F1", "\x1b[[A", F1}, Caso{"console F2", "\x1b[[B", F2},
        Caso{"console F3", "\x1b[[C", F3}, Caso{"console F4", "\x1b[[D", F4},
        Caso{"console F5", "\x1b[[E", F5},
        Caso{"xterm ctrl+F1", "\x1b[1;5P", CONTROL_F1}, Caso{"xterm ctrl+F4", "\x1b[1;5S", CONTROL_F4},
        Caso{"xterm ctrl+F5", "\x1b[15;5~", CONTROL_F5}, Caso{"xterm ctrl+F10", "\x1b[21;5~", CONTROL_F10},
        Caso{"xterm ctrl+F11", "\x1b[23;5~", CONTROL_F11}, Caso{"xterm ctrl+F12", "\x1b[24;5~", CONTROL_F12},
        Caso{"old xterm ctrl+F1", "\x1bO5P", CONTROL_F1}, Caso{"rxvt ctrl+F1", "\x1b[11^", CONTROL_F1},
        Caso{"xterm alt+F1", "\x1b[1;3P", ALT_F1}, Caso{"alt+F1 is ctrl+F11", "\x1b[1;3P", CONTROL_F11},
        Caso{"enter", "\r", ENTER}, Caso{"enter as line feed", "\n", ENTER},
        Caso{"backspace", "\x7f", BACKSPACE}, Caso{"ctrl+h", "\x08", BACKSPACE},
        Caso{"tab", "\t", TAB}, Caso{"lone esc", "\x1b", ESC}, Caso{"letter", "a", "a"},
        Caso{"two-byte character", "ç", "ç"}, Caso{"three-byte character", "€", "€"}));

struct Fluxo {
  const char* origem;
  std::string bytes;
  std::vector<std::string> teclas;
};

class FluxoDeTeclas : public testing::TestWithParam<Fluxo> {};

// Checks that the decoder stays in step after unusual input, so later keys still come out in
// place.
TEST_P(FluxoDeTeclas, NaoPerdeOPasso) {
  const auto& f = GetParam();
  EXPECT_EQ(decodifica(f.bytes), f.teclas) << f.origem;
}

// In the broken-character case, 0xC3 begins a two-byte character but '(' is no continuation byte,
// so the lead byte is dropped and '(' is kept; the lone continuation byte 0xA7 is then dropped
// before 'z'.
INSTANTIATE_TEST_SUITE_P(
    Teclas, FluxoDeTeclas,
    testing::Values(
        Fluxo{"accents between keys", "ç\x1b[Aã\x1b[[Bo", {"ç", CIMA, "ã", F2, "o"}},
        Fluxo{"unknown sequences are swallowed whole",
              "\x1b[99;9z\x1b[<0;12;5M\x1b[200~x", {"x"}},
        Fluxo{"alt+key is esc then the key", "\x1bx\x1b\x1b[B", {ESC, "x", ESC, BAIXO}},
        Fluxo{"a broken character does not eat the next key", "\xc3(\xa7z", {"(", "z"}},
        Fluxo{"a typed NUL never passes for an extended key", std::string("\0q", 2), {"q"}},
        Fluxo{"a sequence cut by the end of input", "a\x1b[1;", {"a"}}));

// The poll of a long wait: whatever is waiting, it never waits for a key.
TEST(TeclaSeHouver, NuncaEsperaPorUmaTecla) {
  struct Sondagem {
    const char* origem;
    std::string bytes;
    std::vector<std::string> teclas;
  };
  // The mouse-report cases expect nothing, or only the key after the report, so leTeclaSeHouver
  // must swallow the whole report rather than return part of it.
  const std::vector<Sondagem> casos = {
      {"nothing typed", "", {}},
      {"an arrow comes whole", "\x1b[A", {CIMA}},
      {"a lone Esc", "\x1b", {ESC}},
      {"Esc then an arrow", "\x1b\x1b[B", {ESC, BAIXO}},
      {"a mouse report is no key", "\x1b[<0;10;5M", {}},
      {"a typed NUL is no key", std::string(1, '\0'), {}},
      {"a key after a mouse report", "\x1b[<0;10;5Ma", {"a"}},
  };
  for (const auto& c : casos) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The write end is deliberately left open, so the reader never sees end of input, unlike in
    // decodifica.
    ASSERT_EQ(::write(fds[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    _zuvo::LeitorDeTeclas leitor(fds[0]);
    // The writing end stays open: a poll that waited would wait for ever,
    // so it runs apart and a key is sent to free it if it has not answered.
    auto sondagem = std::async(std::launch::async, [&] {
      std::vector<std::string> teclas;
      while (auto t = leitor.leTeclaSeHouver()) teclas.push_back(*t);
      return teclas;
    });
    // Returning within 20 s is the pass condition; a poll that blocks for a key would hang here.
    const bool respondeu = sondagem.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!respondeu) {
      // The carriage return frees a stuck poll, so that get() below returns and the loop can close
      // both ends.
      ASSERT_EQ(::write(fds[1], "\r", 1), 1);
    }
    EXPECT_TRUE(respondeu) << c.origem << ": the poll waited for a key";
    EXPECT_EQ(sondagem.get(), c.teclas) << c.origem;
    ::close(fds[1]);
    ::close(fds[0]);
  }
}

// Plain letters, accented ones included, have an empty name, while the space has one.
TEST(NomeDaTecla, FalaOsNomesEmPortugues) {
  const std::vector<std::pair<std::string, std::string>> casos = {
      {CIMA, "seta para cima"}, {BAIXO, "seta para baixo"}, {ESQUERDA, "seta para a esquerda"},
      {ENTER, "enter"}, {ESC, "esc"}, {F1, "F1"}, {F12, "F12"}, {CONTROL_F3, "control F3"},
      {" ", "espaço"}, {"a", ""}, {"ç", ""}};
  for (const auto& [tecla, nome] : casos) EXPECT_EQ(_zuvo::nomeDaTecla(tecla), nome);
}

}  // namespace
