// The real console on a real pseudo-terminal, driven as a person would: a
// small program runs one scenario and writes its results in brackets.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <pty.h>
#include <string>
#include <unistd.h>

#include "console/console_terminal.h"
#include "console/voz.h"
#include "console/zuvo.h"
#include "support/pty.h"

namespace {

const std::string kPrograma = std::string(TEST_PROGRAMS_DIR) + "/console_cenarios";

struct CasoDeLinha {
  const char* origem;
  std::string digitado;
  std::string lida;
};

class LinhaDigitada : public testing::TestWithParam<CasoDeLinha> {};

TEST_P(LinhaDigitada, EditaComoTextoUtf8) {
  const auto& c = GetParam();
  teste::Pty pty(kPrograma, {"linha"}, ".");
  ASSERT_TRUE(pty.espera("PRONTO")) << pty.saida();
  pty.escreve(c.digitado);
  EXPECT_TRUE(pty.espera("LINHA[" + c.lida + "]")) << c.origem << "\n" << pty.saida();
  pty.escreve("fim\r");
  EXPECT_TRUE(pty.espera("LINHA[fim]")) << c.origem << "\n" << pty.saida();
  EXPECT_EQ(pty.aguardaFim(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Console, LinhaDigitada,
    testing::Values(
        CasoDeLinha{"backspace takes the whole accented letter", "mãe\x7f\x7f" "o\r", "mo"},
        CasoDeLinha{"backspace after an accent", "mãe\x7fo\r", "mão"},
        CasoDeLinha{"backspace on an empty line", "pé\x7f\x7f\x7f" "a\r", "a"},
        CasoDeLinha{"a letter with a combining accent goes at once", "cafe\xcc\x81\x7f\r", "caf"},
        CasoDeLinha{"wide characters", "日本\x7f\r", "日"},
        CasoDeLinha{"extended keys do not edit", "a\x1b[Ab\x1bOP\x1b[3~\r", "ab"},
        CasoDeLinha{"an empty line", "\r", ""}));

TEST(Console, EcoDoBackspaceApagaNaTela) {
  teste::Pty pty(kPrograma, {"linha"}, ".");
  ASSERT_TRUE(pty.espera("PRONTO"));
  pty.escreve("mãe");
  ASSERT_TRUE(pty.espera("mãe"));
  pty.escreve("\x7f");
  // Back one column (PRONTO took row 1; the line is on row 2), blank it, back again.
  EXPECT_TRUE(pty.espera("\x1b[2;3H \x1b[2;3H")) << pty.saidaDesdeUltima();
  pty.escreve("\r\r");
  EXPECT_EQ(pty.aguardaFim(), 0);
}

struct CasoDeMenu {
  const char* origem;
  std::string teclas;
  int posicao;
};

class MenuNoTerminal : public testing::TestWithParam<CasoDeMenu> {};

TEST_P(MenuNoTerminal, DevolveAPosicao) {
  const auto& c = GetParam();
  teste::Pty pty(kPrograma, {"menu"}, ".");
  ASSERT_TRUE(pty.espera("PRONTO")) << pty.saida();
  ASSERT_TRUE(pty.espera("Lista com 4 itens. Use as setas e Enter, ou Esc para voltar.")) << pty.saidaDesdeUltima();
  // The box was asked for at column 70, row 20 and must be moved to fit 80 x 24.
  ASSERT_TRUE(pty.espera("\x1b[19;61H┌")) << pty.saidaDesdeUltima();
  ASSERT_TRUE(pty.espera("\x1b[7m Português Brasil \x1b[0m")) << pty.saidaDesdeUltima();
  pty.escreve(c.teclas);
  EXPECT_TRUE(pty.espera("MENU[" + std::to_string(c.posicao) + "]")) << c.origem << "\n" << pty.saida();
  EXPECT_TRUE(pty.espera("CURSOR[20,1]"));
  EXPECT_EQ(pty.aguardaFim(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Console, MenuNoTerminal,
    testing::Values(CasoDeMenu{"enter on the first", "\r", 1},
                    CasoDeMenu{"down twice", "\x1b[B\x1b[B\r", 3},
                    CasoDeMenu{"application-mode arrows", "\x1bOB\r", 2},
                    CasoDeMenu{"up from the first stays there", "\x1b[A\r", 1},
                    CasoDeMenu{"down from the last stays there", "\x1b[F\x1b[B\x1b[B\r", 4},
                    CasoDeMenu{"end then home then down", "\x1b[F\x1b[H\x1b[B\r", 2},
                    CasoDeMenu{"a letter jumps to its entry", "e\r", 3},
                    CasoDeMenu{"a capital letter, without its accent", "I\r", 2},
                    CasoDeMenu{"an accented letter", "\xc3\x89\r", 3},
                    CasoDeMenu{"a letter no entry starts with stays", "z\r", 1},
                    CasoDeMenu{"esc leaves with nothing", "\x1b", 0},
                    CasoDeMenu{"esc after moving", "\x1b[B\x1b", 0}));

TEST(Console, TeclasPeloTerminalReal) {
  teste::Pty pty(kPrograma, {"teclas"}, ".");
  ASSERT_TRUE(pty.espera("PRONTO"));
  pty.escreve("ç\x1b[A\x1b[15;5~\x1b[1;3P\rq");
  for (const char* t : {"C3", "A7", "00 48", "00 62", "00 68", "0D", "71"}) {
    EXPECT_TRUE(pty.espera(std::string("TECLA[") + t + "]")) << t << "\n" << pty.saida();
  }
  EXPECT_EQ(pty.aguardaFim(), 0);
}

TEST(Console, SondagemDeTeclasNaoEsperaEEntregaTeclasInteiras) {
  teste::Pty pty(kPrograma, {"sondagem"}, ".");
  ASSERT_TRUE(pty.espera("PRONTO"));
  // Nothing typed: the poll answers "" at once.
  ASSERT_TRUE(pty.espera("VAZIO")) << pty.saida();
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"\x1b[A", "00 48"},         // an arrow, whole
      {"\x1b", "1B"},              // a lone Esc, told apart from an arrow's start
      {"\x1b[15;5~", "00 62"},     // Ctrl+F5
      {"\x1bOP", "00 3B"},         // F1, application mode
      {"ç", "C3 A7"},              // one UTF-8 character
  };
  for (const auto& [bytes, hex] : casos) {
    pty.escreve(bytes);
    EXPECT_TRUE(pty.espera("TECLA[" + hex + "]")) << hex << "\n" << pty.saida();
    EXPECT_TRUE(pty.espera("VAZIO")) << hex << "\n" << pty.saida();
  }
  pty.escreve("q");
  EXPECT_TRUE(pty.espera("TECLA[71]"));
  EXPECT_EQ(pty.aguardaFim(), 0);
}

TEST(Console, DescartaTeclasLevaTudoQueFoiDigitado) {
  teste::Pty pty(kPrograma, {"descarta"}, ".");
  ASSERT_TRUE(pty.espera("PRONTO"));
  // In one go: the first key is read, the rest arrive while it is.
  pty.escreve("gx\x1b[A\x1b");
  ASSERT_TRUE(pty.espera("DESCARTADAS")) << pty.saida();
  pty.escreve("q");
  EXPECT_TRUE(pty.espera("TECLA[71]")) << pty.saida();
  EXPECT_EQ(pty.aguardaFim(), 0);
}

struct Posicao {
  const char* origem;
  std::string texto;
  std::string pos;
};

class PosicaoDoCursor : public testing::TestWithParam<Posicao> {};

TEST_P(PosicaoDoCursor, SegueALarguraDoTerminal) {
  const auto& c = GetParam();
  teste::Pty pty(kPrograma, {"posicao", c.texto}, ".", {}, 30, 10);
  EXPECT_TRUE(pty.espera("POS[" + c.pos + "]")) << c.origem << "\n" << pty.saida();
  EXPECT_EQ(pty.aguardaFim(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Console, PosicaoDoCursor,
    testing::Values(Posicao{"longer than two rows", std::string(70, 'x'), "11,3"},
                    Posicao{"exactly one row", std::string(30, 'x'), "30,1"},
                    Posicao{"accented", "ação é já", "10,1"},
                    Posicao{"wide characters, two columns each", "日本語日本語日本語日本語日本語日本語日本", "11,2"},
                    Posicao{"a wide character that does not fit wraps", std::string(29, 'x') + "日", "3,2"}));

// How the program ends, and what the test does to make it end.
struct CasoDeSaida {
  const char* origem;
  const char* cenario;
  std::function<void(teste::Pty&)> acao;
  int status;
};

class ModoRestaurado : public testing::TestWithParam<CasoDeSaida> {};

TEST_P(ModoRestaurado, EmTodaSaida) {
  const auto& c = GetParam();
  teste::Pty pty(kPrograma, {c.cenario}, ".");
  const termios antes = pty.modo();
  ASSERT_TRUE(antes.c_lflag & ECHO);
  ASSERT_TRUE(pty.espera("PRONTO")) << pty.saida();
  const termios cru = pty.modo();
  EXPECT_FALSE(cru.c_lflag & (ECHO | ICANON)) << "raw mode was never entered";
  EXPECT_TRUE(cru.c_lflag & ISIG);
  c.acao(pty);
  EXPECT_EQ(pty.aguardaFim(), c.status) << c.origem;
  const termios depois = pty.modo();
  EXPECT_EQ(depois.c_lflag, antes.c_lflag) << c.origem;
  EXPECT_EQ(depois.c_iflag, antes.c_iflag) << c.origem;
  EXPECT_EQ(depois.c_oflag, antes.c_oflag) << c.origem;
  EXPECT_TRUE(depois.c_lflag & ECHO) << c.origem;
  EXPECT_TRUE(depois.c_lflag & ICANON) << c.origem;
}

std::function<void(teste::Pty&)> sinal(int s) {
  return [s](teste::Pty& p) { ::kill(p.pid(), s); };
}
std::function<void(teste::Pty&)> tecla(std::string t) {
  return [t](teste::Pty& p) { p.escreve(t); };
}

INSTANTIATE_TEST_SUITE_P(
    Console, ModoRestaurado,
    testing::Values(CasoDeSaida{"ends without sintFim", "sem-fim", tecla("k"), 0},
                    CasoDeSaida{"SIGTERM", "espera", sinal(SIGTERM), 128 + SIGTERM},
                    CasoDeSaida{"SIGHUP", "espera", sinal(SIGHUP), 128 + SIGHUP},
                    CasoDeSaida{"Ctrl+C", "espera", tecla("\x03"), 128 + SIGINT},
                    CasoDeSaida{"unhandled exception", "excecao", tecla("k"), 128 + SIGABRT}));

// With the input gone (a closed pipe, a hung-up terminal), reading must not
// spin: the line is empty, a menu gives 0, and the next key read ends the
// program with status 0.
struct FimDaEntrada {
  const char* origem;
  bool terminal;
};

class EntradaQueAcaba : public testing::TestWithParam<FimDaEntrada> {};

TEST_P(EntradaQueAcaba, TerminaLimpo) {
  const auto& c = GetParam();
  auto cenario = [&] {
    int ler, escrever;
    if (c.terminal) {
      if (::openpty(&escrever, &ler, nullptr, nullptr, nullptr) != 0) std::_Exit(10);
    } else {
      int fds[2];
      if (::pipe(fds) != 0) std::_Exit(10);
      ler = fds[0];
      escrever = fds[1];
    }
    if (::write(escrever, "ab", 2) != 2) std::_Exit(11);
    ::close(escrever);
    int nulo[2];
    if (::pipe(nulo) != 0) std::_Exit(10);
    auto comp = _zuvo::criaComponenteSobre(ler, nulo[1], _zuvo::criaVozEspeakNg({}));
    if (comp->sintReadln() != "") std::_Exit(12);
    if (comp->sintReadln() != "") std::_Exit(13);
    comp->popupMenuCria(1, 1, 7, 7, 1);
    comp->popupMenuAdiciona("", "um");
    if (comp->popupMenuSeleciona() != 0) std::_Exit(14);
    _zuvo::instala(std::move(comp));
    zuvo::zuvoLeTecla();
    std::_Exit(15);  // not reached: the key read ends the program
  };
  EXPECT_EXIT(cenario(), testing::ExitedWithCode(0), "") << c.origem;
}

INSTANTIATE_TEST_SUITE_P(Console, EntradaQueAcaba,
                         testing::Values(FimDaEntrada{"closed pipe", false},
                                         FimDaEntrada{"hung-up terminal", true}));

}  // namespace
