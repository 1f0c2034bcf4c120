// Scripts run against a component that writes down every call it gets.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "console/script.h"

namespace {

// Each call is recorded as "name argument", separated by a space. whereX, whereY and
// leTeclaSeHouver are not recorded, so they never appear in the expected lists. Reads return "" or
// "\r" without a queue, so a script that reads never blocks or throws here.
class ComponenteQueAnota : public _zuvo::Componente {
 public:
  // Calls in order. Each case compares the whole vector with its expected list, so an extra,
  // missing or reordered call fails the case.
  std::vector<std::string> chamadas;

  void sintInic(int, const std::string&) override { chamadas.push_back("sintInic"); }
  void setWindowTitle(const std::string& t) override { chamadas.push_back("setWindowTitle " + t); }
  void sintWrite(const std::string& t) override { chamadas.push_back("sintWrite " + t); }
  void sintWriteln(const std::string& t) override { chamadas.push_back("sintWriteln " + t); }
  void write(const std::string& t) override { chamadas.push_back("write " + t); }
  void writeln(const std::string& t) override { chamadas.push_back("writeln " + t); }
  void sintSoletra(const std::string& t) override { chamadas.push_back("sintSoletra " + t); }
  std::string sintReadln() override { chamadas.push_back("sintReadln"); return ""; }
  std::string sintReadKey() override { chamadas.push_back("sintReadKey"); return "\r"; }
  std::string readKey() override { chamadas.push_back("readKey"); return "\r"; }
  void sintClek() override { chamadas.push_back("sintClek"); }
  void sintFim() override { chamadas.push_back("sintFim"); }
  int whereX() override { return 1; }
  int whereY() override { return 1; }
  void popupMenuCria(int, int, int, int, int) override { chamadas.push_back("popupMenuCria"); }
  void popupMenuAdiciona(const std::string&, const std::string&) override {
    chamadas.push_back("popupMenuAdiciona");
  }
  int popupMenuSeleciona() override { chamadas.push_back("popupMenuSeleciona"); return 0; }
  std::string executaScript(const std::string&, const std::string&, const _zuvo::FuncaoExterna&,
                            int, const std::string&) override {
    chamadas.push_back("executaScript");
    return "";
  }
  void clrScr() override { chamadas.push_back("clrScr"); }
  void sintTique() override { chamadas.push_back("sintTique"); }
  std::string leTeclaSeHouver() override { return ""; }
};

// Each test gets a fresh folder from mkdtemp, and every case overwrites the same roteiro.txt in
// it. rmdir only removes an empty folder, so TearDown relies on that file being the only one
// written there.
class Roteiro : public testing::Test {
 protected:
  void SetUp() override {
    // The template must be a writable array because mkdtemp replaces the XXXXXX in place.
    char modelo[] = "/tmp/falatexo-roteiro-XXXXXX";
    ASSERT_NE(mkdtemp(modelo), nullptr);
    dir_ = modelo;
    arq_ = dir_ + "/roteiro.txt";
  }
  void TearDown() override {
    unlink(arq_.c_str());
    rmdir(dir_.c_str());
  }
  // Binary mode lets the CRLF and BOM cases reach the parser byte for byte. The temporary stream
  // is closed at the end of the statement, before the path is returned and read.
  const std::string& escreve(const std::string& conteudo) {
    std::ofstream(arq_, std::ios::binary) << conteudo;
    return arq_;
  }
  std::string dir_, arq_;
};

// Answers "eco:" and its argument, noting each argument.
struct Eco {
  // A pointer, so whichever copy of Eco gets called, the arguments land in the test's own vector.
  std::vector<std::string>* argumentos;
  std::string operator()(const std::string& a) const {
    argumentos->push_back(a);
    return "eco:" + a;
  }
};

// Each case gives the script, the component calls, the arguments handed to the function and the
// result. "chama um" then "chama dois e três" records both arguments and returns "eco:dois e
// três", the last answer. "pausa 0" makes no call. "retorna feito # não é comentário" shows that #
// starts a comment only at the start of a line, and that retorna stops before "mostra depois".
TEST_F(Roteiro, ExecutaComandosEDevolveOResultado) {
  struct Caso {
    std::string nome, roteiro;
    std::vector<std::string> chamadas, argumentos;
    std::string resultado;
  };
  const std::vector<Caso> casos = {
      {"vazio", "", {}, {}, ""},
      {"só comentários e linhas em branco", "# nada\n\n   \n  # recuado\n", {}, {}, ""},
      {"cada comando na sua operação",
       "mostra Olá, mundo.\nescreve sem fim \nfala Conversão concluída\nsoletra 2.1\nclique\n"
       "pausa 0\n",
       {"writeln Olá, mundo.", "write sem fim ", "sintWriteln Conversão concluída",
        "sintSoletra 2.1", "sintClek"},
       {},
       ""},
      {"comando sem texto", "mostra\nfala\n", {"writeln ", "sintWriteln "}, {}, ""},
      {"recuo, tabulações e CRLF", "\t  fala   três espaços\r\nclique\r\n",
       {"sintWriteln três espaços", "sintClek"}, {}, ""},
      {"BOM no início", "\xEF\xBB\xBF" "mostra a\n", {"writeln a"}, {}, ""},
      {"última linha sem fim de linha", "mostra fim", {"writeln fim"}, {}, ""},
      {"retorna encerra o roteiro", "mostra antes\nretorna feito # não é comentário\nmostra depois\n",
       {"writeln antes"}, {}, "feito # não é comentário"},
      {"o resultado é a última resposta da função", "chama um\nchama dois e três\nmostra x\n",
       {"writeln x"}, {"um", "dois e três"}, "eco:dois e três"},
      {"retorna vence a resposta da função", "chama um\nretorna\n", {}, {"um"}, ""},
  };
  // A fresh component and argument vector per case keep one case's calls out of the next.
  // SCOPED_TRACE names the case in any failure.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    ComponenteQueAnota comp;
    std::vector<std::string> argumentos;
    EXPECT_EQ(_zuvo::executaScriptEm(comp, escreve(c.roteiro), Eco{&argumentos}), c.resultado);
    EXPECT_EQ(comp.chamadas, c.chamadas);
    EXPECT_EQ(argumentos, c.argumentos);
  }
}

TEST_F(Roteiro, LinhaRuimFalhaComArquivoELinhaSemExecutarNada) {
  struct Caso {
    std::string roteiro;
    int linha;
    std::string motivo;
  };
  const std::vector<Caso> casos = {
      {"mostra a\n# ok\nxyz b\n", 3, "comando desconhecido: xyz"},
      {"Mostra a\n", 1, "comando desconhecido: Mostra"},
      {"fala a\npausa muito\n", 2, "pausa precisa de um número de milissegundos: muito"},
      {"pausa\n", 1, "pausa precisa de um número de milissegundos: "},
      {"pausa -5\n", 1, "pausa precisa de um número de milissegundos: -5"},
      {"pausa 10ms\n", 1, "pausa precisa de um número de milissegundos: 10ms"},
      {"pausa 99999999999999999999999\n", 1,
       "pausa precisa de um número de milissegundos: 99999999999999999999999"},
      {"pausa 100000000000\n", 1, "pausa longa demais: 100000000000"},
      {"clique forte\n", 1, "clique não leva argumento: forte"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.roteiro);
    ComponenteQueAnota comp;
    const std::string& arq = escreve(c.roteiro);
    try {
      _zuvo::executaScriptEm(comp, arq, {});
      ADD_FAILURE() << "no failure";
    } catch (const _zuvo::ErroDeScript& e) {
      EXPECT_EQ(std::string(e.what()), arq + ":" + std::to_string(c.linha) + ": " + c.motivo);
      EXPECT_EQ(e.arquivo(), arq);
      EXPECT_EQ(e.linha(), c.linha);
    }
    // Empty even when earlier lines were valid ("mostra a" before "xyz b"): the whole script is
    // checked before any line runs.
    EXPECT_TRUE(comp.chamadas.empty());
  }
}

// An empty FuncaoExterna makes chama an error at its own line, 3, with the blank line counted.
// "mostra a" before it never runs.
TEST_F(Roteiro, ChamaSemFuncaoExternaFalha) {
  ComponenteQueAnota comp;
  const std::string& arq = escreve("mostra a\n\nchama x\n");
  try {
    _zuvo::executaScriptEm(comp, arq, {});
    FAIL() << "no failure";
  } catch (const _zuvo::ErroDeScript& e) {
    EXPECT_EQ(std::string(e.what()), arq + ":3: chama sem função externa");
  }
  EXPECT_TRUE(comp.chamadas.empty());
}

// The message is the path, a fixed text and the system's error text. The line is 0 because no line
// was read.
TEST_F(Roteiro, ArquivoAusenteFalhaComSeuNome) {
  ComponenteQueAnota comp;
  const std::string arq = dir_ + "/nao-existe.txt";
  try {
    _zuvo::executaScriptEm(comp, arq, {});
    FAIL() << "no failure";
  } catch (const _zuvo::ErroDeScript& e) {
    EXPECT_EQ(std::string(e.what()),
              arq + ": não foi possível abrir o roteiro: No such file or directory");
    EXPECT_EQ(e.linha(), 0);
  }
}

}  // namespace
