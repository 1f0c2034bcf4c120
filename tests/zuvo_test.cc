// The facade over a recording console: what reaches the component.
#include <gtest/gtest.h>

#include <optional>

#include "console/zuvo.h"
#include "support/console_gravado.h"

namespace {

using teste::ComConsoleGravado;

// A NUL followed by the given byte. Braces keep the leading NUL, which a C string literal would
// end on.
std::string cod(int byte) { return std::string{'\0', static_cast<char>(byte)}; }

// The recorder logs each call as "name:argument". nullptr, an empty optional and a call with no
// argument all arrive as empty text, and numbers in plain decimal form.
TEST(Fachada, EscritoresLenientesPassamOTextoDeQualquerValor) {
  ComConsoleGravado c;
  zuvo::sintWriteln();
  zuvo::sintWriteln(3);
  zuvo::sintWrite(nullptr);
  zuvo::write(std::string("Versão"));
  zuvo::writeln("ação");
  zuvo::writeln(-42L);
  zuvo::sintWrite(std::optional<int>());
  zuvo::sintWrite(std::optional<int>(7));
  zuvo::write(2.5);
  EXPECT_EQ(c.console.chamadas,
            (std::vector<std::string>{"sintWriteln:", "sintWriteln:3", "sintWrite:",
                                      "write:Versão", "writeln:ação", "writeln:-42", "sintWrite:",
                                      "sintWrite:7", "write:2.5"}));
}

// Each case gets a fresh recorder with its bytes queued. After a leading NUL the second byte is
// read with plain readKey, even when falar asked for a spoken read, and both bytes are returned
// together. Every queued byte must be consumed.
TEST(Fachada, LeTeclaLeOSegundoByteDeUmaTeclaEstendidaEmSilencio) {
  struct Caso {
    bool falar;
    std::vector<std::string> bytes;
    std::string esperado;
    std::vector<std::string> chamadas;
  };
  const std::vector<Caso> casos = {
      {false, {std::string(1, '\0'), "\x3b"}, zuvo::F1,
       {std::string("readKey:") + '\0', "readKey:\x3b"}},
      {true, {std::string(1, '\0'), "\x3b"}, zuvo::F1,
       {std::string("sintReadKey:") + '\0', "readKey:\x3b"}},
      {true, {"\r"}, zuvo::ENTER, {"sintReadKey:\r"}},
      {false, {"a"}, "a", {"readKey:a"}},
  };
  for (const auto& caso : casos) {
    ComConsoleGravado c;
    c.console.teclas.assign(caso.bytes.begin(), caso.bytes.end());
    EXPECT_EQ(zuvo::zuvoLeTecla(caso.falar), caso.esperado);
    EXPECT_EQ(c.console.chamadas, caso.chamadas);
    EXPECT_TRUE(c.console.teclas.empty());
  }
}

// F_ and CONTROL_F_ run upward from 59 and 94, so CONTROL_F_[10] is cod(104), the same code as
// ALT_F1.
TEST(Fachada, CodigosDasTeclas) {
  const std::vector<std::pair<std::string, std::string>> tabela = {
      {zuvo::ENTER, "\x0d"}, {zuvo::TAB, "\x09"}, {zuvo::BACKSPACE, "\x08"}, {zuvo::ESC, "\x1b"},
      {zuvo::F1, cod(59)}, {zuvo::F10, cod(68)}, {zuvo::F11, cod(69)}, {zuvo::F12, cod(70)},
      {zuvo::CONTROL_F1, cod(94)}, {zuvo::CONTROL_F11, cod(104)}, {zuvo::CONTROL_F12, cod(105)},
      {zuvo::ALT_F1, cod(104)}, {zuvo::HOME, cod(71)}, {zuvo::CIMA, cod(72)},
      {zuvo::PAGEUP, cod(73)}, {zuvo::ESQUERDA, cod(75)}, {zuvo::DIREITA, cod(77)},
      {zuvo::END, cod(79)}, {zuvo::BAIXO, cod(80)}, {zuvo::PAGEDOWN, cod(81)},
      {zuvo::INSERT, cod(82)}, {zuvo::DELETE, cod(83)},
  };
  for (const auto& [constante, esperado] : tabela) EXPECT_EQ(constante, esperado);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(zuvo::F_[i], cod(59 + i));
    EXPECT_EQ(zuvo::CONTROL_F_[i], cod(94 + i));
  }
  EXPECT_EQ(cod(0x68), zuvo::ALT_F1);
  EXPECT_EQ(cod(0x68), zuvo::CONTROL_F11);
  EXPECT_EQ(zuvo::WHITE, 15);
  EXPECT_EQ(zuvo::YELLOW, 14);
  EXPECT_EQ(zuvo::LIGHTMAGENTA, 13);
  EXPECT_EQ(zuvo::BROWN, 6);
  EXPECT_EQ(zuvo::BLACK, 0);
}

// The preset escolhas and linhas make the recorder answer 3 and "aula.wav". The log uses the
// component's names, so clrscr appears as clrScr, and zuvoExecutaScript is recorded with "nada" or
// "funcao" depending on whether a function was passed.
TEST(Fachada, PassaORestoDiretoAoComponente) {
  ComConsoleGravado c;
  c.console.escolhas = {3};
  c.console.linhas = {"aula.wav"};
  zuvo::sintInic(0, "");
  zuvo::setWindowTitle("Falatexo");
  zuvo::sintSoletra("2.1");
  EXPECT_EQ(zuvo::sintReadln(), "aula.wav");
  zuvo::popupMenuCria(1, 5, 7, 7, 1);
  zuvo::popupMenuAdiciona("", "Inglês");
  EXPECT_EQ(zuvo::popupMenuSeleciona(), 3);
  EXPECT_EQ(zuvo::zuvoExecutaScript("roteiro.txt"), "resultado");
  EXPECT_EQ(zuvo::zuvoExecutaScript("eco", [](const std::string& s) { return s + "!"; }), "eco!");
  zuvo::clrscr();
  zuvo::sintClek();
  zuvo::sintFim();
  EXPECT_EQ(c.console.chamadas,
            (std::vector<std::string>{
                "sintInic:0,", "setWindowTitle:Falatexo", "sintSoletra:2.1", "sintReadln:aula.wav",
                "popupMenuCria:1,5,7,7,1", "popupMenuAdiciona:,Inglês", "popupMenuSeleciona:3",
                "executaScript:roteiro.txt,,nada,1,", "executaScript:eco,,funcao,1,", "clrScr:",
                "sintClek:", "sintFim:"}));
}

}  // namespace
