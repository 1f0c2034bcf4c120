#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "converter/transcrito.h"

namespace {

std::string rep(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}
std::string as(int n) { return std::string(n, 'a'); }

struct Caso {
  const char* nome;
  std::string texto;
  std::vector<std::string> linhas;
};

TEST(QuebraTexto, SegueAsRegrasDeQuebra) {
  const std::vector<Caso> casos = {
      {"vazio", "", {}},
      {"so espacos", " \t\n\r\v\f ", {}},
      {"palavra de 250 letras", as(250), {as(250)}},
      {"palavra longa entre outras", "ab " + std::string(150, 'x') + " cd",
       {"ab", std::string(150, 'x'), "cd"}},
      {"espaco longo no meio", "abc" + std::string(150, ' ') + "def", {"abc", "def"}},
      {"exatamente 100", as(49) + " " + std::string(50, 'b'), {as(49) + " " + std::string(50, 'b')}},
      {"101 com espaco na 50", as(49) + " " + std::string(51, 'b'), {as(49), std::string(51, 'b')}},
      {"espaco no fim da linha cai", as(100) + "   b", {as(100), "b"}},
      {"espaco e 99 letras", " " + as(99), {" " + as(99)}},
      {"espaco e 100 letras", " " + as(100), {as(100)}},
      {"guarda-chuva", as(90) + " guarda-chuva", {as(90) + " guarda-", "chuva"}},
      {"mão-de-obra no fim", as(95) + " mão-de-obra", {as(95) + " mão-", "de-obra"}},
      {"e-mail inteiro", as(95) + " e-mail", {as(95), "e-mail"}},
      {"covid-19 inteiro", as(92) + " covid-19", {as(92), "covid-19"}},
      {"cirílico", as(92) + " северо-запад", {as(92) + " северо-", "запад"}},
      {"letra-hífen-letra antes", as(95) + " x-y-zz", {as(95) + " x-y-", "zz"}},
      {"letra-hífen-letra depois", as(96) + " ab-c-d", {as(96) + " ab-", "c-d"}},
      {"sublinhado é letra", as(96) + " _x-_y", {as(96) + " _x-", "_y"}},
      {"a--b", as(96) + " a--b", {as(96) + " a--", "b"}},
      {"-- depois de sinal", as(93) + " sim!--não", {as(93) + " sim!--", "não"}},
      {"-- depois de parêntese", as(96) + " )--b", {as(96), ")--b"}},
      {"espaço não separável", as(95) + " 10\u00a0km", {as(95), "10\u00a0km"}},
      {"acentos enchem 100", rep("ação ", 19) + "órgão fim", {rep("ação ", 19) + "órgão", "fim"}},
      {"tab depois de LF", "abc\nd\te", {"abc d       e"}},
      {"tab depois de CR", "abc\rd\te", {"abc d       e"}},
      {"tab depois de VT", "abc\vd\te", {"abc d   e"}},
      {"tab depois de FF", "abc\fd\te", {"abc d   e"}},
      {"tab no início", "\tx", {"        x"}},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(quebraTexto(c.texto), c.linhas) << c.nome;
  }
}

TEST(QuebraTexto, RecusaUtf8Invalido) {
  const std::vector<std::string> invalidos = {
      "\xC0\xAF",          // overlong
      "ok \xED\xA0\x80",   // lone surrogate
      "\xF4\x90\x80\x80",  // beyond U+10FFFF
      "fim truncado \xC3", "\x80 solto",
  };
  for (const auto& t : invalidos) {
    try {
      quebraTexto(t);
      ADD_FAILURE() << "aceitou " << testing::PrintToString(t);
    } catch (const Falha& f) {
      EXPECT_EQ(f.tipo, "ErroDeCodificacao");
    }
  }
}

class Transcrito : public testing::Test {
 protected:
  void SetUp() override {
    std::string modelo = (std::filesystem::temp_directory_path() / "transcrito-XXXXXX").string();
    ASSERT_NE(mkdtemp(modelo.data()), nullptr);
    dir_ = modelo;
    caminho_ = dir_ + "/aula.txt";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string le() const {
    std::ifstream f(caminho_, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  void escreve(const std::string& bytes) const { std::ofstream(caminho_, std::ios::binary) << bytes; }

  std::string dir_;
  std::string caminho_;
};

TEST_F(Transcrito, PartesEscrevemDoZeroOuAcrescentam) {
  escreve("transcrição de uma execução anterior");
  salvaTxt(" primeira parte", caminho_, 1);
  EXPECT_EQ(le(), " primeira parte");

  salvaTxt(" segunda " + as(100), caminho_, 2);
  EXPECT_EQ(le(), " primeira parte segunda\n" + as(100));

  salvaTxt("", caminho_, 3);
  EXPECT_EQ(le(), " primeira parte segunda\n" + as(100));

  salvaTxt("", caminho_, 0);
  EXPECT_EQ(le(), "");
  std::filesystem::remove(caminho_);
  salvaTxt("criado ao acrescentar", caminho_, 4);
  EXPECT_EQ(le(), "criado ao acrescentar");
}

TEST_F(Transcrito, TextoInvalidoNaoEscreveNada) {
  const std::string invalido = "meio \xED\xA0\x80 fim";
  const struct {
    int parte;
    std::string esperado;
  } casos[] = {{0, ""}, {1, ""}, {2, "já transcrito"}};
  for (const auto& c : casos) {
    escreve("já transcrito");
    try {
      salvaTxt(invalido, caminho_, c.parte);
      ADD_FAILURE() << "parte " << c.parte << " aceitou texto inválido";
    } catch (const Falha& f) {
      EXPECT_EQ(f.tipo, "ErroDeCodificacao") << "parte " << c.parte;
    }
    EXPECT_EQ(le(), c.esperado) << "parte " << c.parte;
  }
}

TEST_F(Transcrito, FalhaAoAbrirDizOCaminho) {
  for (const std::string& caminho : {dir_, dir_ + "/nao/existe.txt"}) {
    for (int parte : {0, 2}) {
      try {
        salvaTxt("texto", caminho, parte);
        ADD_FAILURE() << caminho << " parte " << parte << " foi aceito";
      } catch (const Falha& f) {
        EXPECT_EQ(f.tipo, "ErroDeArquivo");
        EXPECT_NE(std::string(f.what()).find(caminho), std::string::npos) << f.what();
      }
    }
  }
}

// A FIFO, a device or a folder is no transcript: refused at once, never
// waited on, and nothing goes into it.
TEST_F(Transcrito, SoEscreveEmArquivoComum) {
  ASSERT_EQ(mkfifo(caminho_.c_str(), 0600), 0);
  for (int parte : {0, 1, 2}) {
    try {
      salvaTxt("texto", caminho_, parte);
      ADD_FAILURE() << "parte " << parte << " escreveu num FIFO";
    } catch (const Falha& f) {
      EXPECT_EQ(f.tipo, "ErroDeArquivo");
      EXPECT_NE(std::string(f.what()).find(caminho_), std::string::npos) << f.what();
    }
  }
  // With a reader at the other end the open would succeed; it must still refuse.
  int leitor = open(caminho_.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(leitor, 0);
  EXPECT_THROW(salvaTxt("texto", caminho_, 0), Falha);
  char lixo[16];
  EXPECT_LE(read(leitor, lixo, sizeof lixo), 0);
  close(leitor);
  EXPECT_THROW(salvaTxt("texto", "/dev/null", 2), Falha);
}

TEST_F(Transcrito, CaracteresDeControleNaoChegamAoArquivo) {
  const char sujo[] = "a\x01" "b\x1b[31mc\x7f d\xc2\x85" "e\tf\ng\x00h";
  salvaTxt(std::string(sujo, sizeof sujo - 1), caminho_, 0);
  EXPECT_EQ(le(), "ab[31mc de      f gh");
}

}  // namespace
