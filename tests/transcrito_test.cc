/*
 * Tests the transcript output. quebraTexto breaks text into lines of at most 100 characters, keeps
 * a longer word whole, and refuses bytes that are not UTF-8. grava and Escritor write into a fresh
 * temporary folder per test and refuse to change any existing file that the Confere callback does
 * not vouch for. textoDoTranscrito strips control characters. The fixture creates the folder in
 * SetUp and removes it in TearDown, and holds XDG_STATE_HOME with a second temporary folder
 * through teste::ComVariavel. tipoDaFalha turns a thrown Falha into its type, so each refusal can
 * be checked in one expression.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "saida/quebra_texto.h"
#include "saida/transcrito.h"
#include "support/ambiente.h"
#include "support/fixtures.h"

using comum::Falha;
using comum::TipoDeFalha;

namespace {

// Concatenates n copies of s; n of zero or less gives an empty string.
std::string rep(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}
// A run of n letters a, used to fill a line up to the exact point where the break under test
// falls.
std::string as(int n) { return std::string(n, 'a'); }

// One table row: a name printed on failure, the input text and the exact lines quebraTexto must
// return.
struct Caso {
  const char* nome;
  std::string texto;
  std::vector<std::string> linhas;
};

// The limit counts characters, not bytes: 19 copies of "ação " make 95 characters, and "órgão"
// adds 5 more, so exactly 100 fit on the line although their bytes are more. A leading or trailing
// space that would push a line past 100 is dropped. A hyphen ends a line only in the cases the
// rows list; otherwise the whole word moves down, as "e-mail" and "covid-19" show.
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
  // Tabs expand to the next multiple of 8 columns. LF and CR become a space and restart the column
  // count, but VT and FF do not. In "abc\nd\te" the d is at column 1, so the tab adds 7 spaces. In
  // "abc\vd\te" the d ends at column 5, so the tab adds 3.
  for (const auto& c : casos) {
    EXPECT_EQ(transcrito::quebraTexto(c.texto), c.linhas) << c.nome;
  }
}

// Each input contains a byte sequence that is not valid UTF-8. quebraTexto must throw a Falha of
// type ErroDeCodificacao, and a normal return is recorded as a failure that names the input.
TEST(QuebraTexto, RecusaUtf8Invalido) {
  const std::vector<std::string> invalidos = {
      "\xC0\xAF",          // overlong
      "ok \xED\xA0\x80",   // lone surrogate
      "\xF4\x90\x80\x80",  // beyond U+10FFFF
      "fim truncado \xC3", "\x80 solto",
  };
  for (const auto& t : invalidos) {
    try {
      transcrito::quebraTexto(t);
      ADD_FAILURE() << "aceitou " << testing::PrintToString(t);
    } catch (const Falha& f) {
      EXPECT_EQ(f.tipo, TipoDeFalha::ErroDeCodificacao);
    }
  }
}

class Transcrito : public testing::Test {
 protected:
  void SetUp() override {
    std::string modelo = (std::filesystem::temp_directory_path() / "transcrito-XXXXXX").string();
    // mkdtemp rewrites the six X characters inside the buffer itself, so modelo is passed as
    // writable data and afterwards holds the created folder's name. A null return stops the test
    // before any path is used.
    ASSERT_NE(mkdtemp(modelo.data()), nullptr);
    dir_ = modelo;
    caminho_ = dir_ + "/aula.txt";
  }
  // Deletes the folder with everything a test left in it, including a fifo or a transcript moved
  // to another name.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Reads in binary mode so the bytes come back unchanged; a missing file yields an empty string.
  std::string le(const std::string& caminho) const {
    std::ifstream f(caminho, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::string le() const { return le(caminho_); }
  // Replaces the file's whole content, playing the part of the user saving something under the
  // transcript's name.
  void escreve(const std::string& bytes) const { std::ofstream(caminho_, std::ios::binary) << bytes; }

  // Runs f and returns the type of the Falha it throws, or nullopt if f returns normally; any
  // other exception propagates.
  static std::optional<TipoDeFalha> tipoDaFalha(const std::function<void()>& f) {
    try {
      f();
    } catch (const Falha& falha) {
      return falha.tipo;
    }
    return std::nullopt;
  }

  std::string dir_;
  std::string caminho_;
  teste::DirTemp estado_;
  // Declared after estado_, so it is built after that folder exists and destroyed before the
  // folder goes away.
  teste::ComVariavel xdg_{"XDG_STATE_HOME", estado_.caminho()};
};

// Vouches for no file, so any file already present under the name must be refused.
const transcrito::Confere kNinguem = [](int, const transcritos::Identidade&) { return false; };

// An absent name is created; an existing file is changed only when vouched
// for, and then holds what it kept followed by what was written.
TEST_F(Transcrito, SoEscreveSobreOQueConfere) {
  escreve("anotações do aluno");
  // The file exists and nothing vouches for it, so grava throws NomeTomado and the notes stay
  // unchanged.
  EXPECT_EQ(tipoDaFalha([&] { transcrito::grava(caminho_, kNinguem, 0, "texto"); }), TipoDeFalha::NomeTomado);
  EXPECT_EQ(le(), "anotações do aluno");
  std::filesystem::remove(caminho_);

  // With the name free, grava creates the file and returns its Identidade; tamanho is 15, the byte
  // length of " primeira parte".
  transcritos::Identidade id = transcrito::grava(caminho_, kNinguem, 0, " primeira parte");
  EXPECT_EQ(le(), " primeira parte");
  EXPECT_EQ(id.tamanho, 15);
  // Vouches only for a file whose current Identidade equals the last one grava returned, so id
  // must be updated after every write.
  auto soEste = [&id](int, const transcritos::Identidade& atual) { return atual == id; };
  // The third argument is how many existing bytes to keep: all 15 are kept, so " segunda" lands
  // after them.
  id = transcrito::grava(caminho_, soEste, id.tamanho, " segunda");
  EXPECT_EQ(le(), " primeira parte segunda");
  // Kept bytes and a tail cut off: what resuming a stopped conversion does.
  id = transcrito::grava(caminho_, soEste, 9, "");
  EXPECT_EQ(le(), " primeira");

  // Notes added after our text make it another file.
  escreve(" primeira e minhas notas");
  // The rewritten file no longer matches id, so even keeping 9 bytes is refused and nothing is
  // cut.
  EXPECT_EQ(tipoDaFalha([&] { transcrito::grava(caminho_, soEste, 9, " parte"); }), TipoDeFalha::NomeTomado);
  EXPECT_EQ(le(), " primeira e minhas notas");
}

TEST_F(Transcrito, TextoInvalidoNaoEscreveNada) {
  escreve("já transcrito");
  // The invalid UTF-8 in the middle of the text must be rejected before any byte reaches the disk.
  transcrito::Escritor escritor(caminho_, caminho_, {});
  EXPECT_EQ(tipoDaFalha([&] { escritor.acrescenta("meio \xED\xA0\x80 fim"); }), TipoDeFalha::ErroDeCodificacao);
  EXPECT_EQ(le(), "já transcrito");
  // Exactly one entry remains in the folder, so the failed write left no extra file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);
}

TEST_F(Transcrito, FalhaAoCriarDizOCaminho) {
  // The parent folder does not exist, so creating the file fails, and the message must contain
  // this full path.
  const std::string caminho = dir_ + "/nao/existe.txt";
  try {
    transcrito::grava(caminho, kNinguem, 0, "texto");
    ADD_FAILURE() << caminho << " foi aceito";
  } catch (const Falha& f) {
    EXPECT_EQ(f.tipo, TipoDeFalha::ErroDeArquivo);
    EXPECT_NE(std::string(f.what()).find(caminho), std::string::npos) << f.what();
  }
}

// A FIFO, a device or a folder is no transcript: refused at once, never
// waited on, and nothing goes into it.
TEST_F(Transcrito, SoEscreveEmArquivoComum) {
  // Opening the read end with O_NONBLOCK returns at once. Holding it open means anything written
  // into the fifo could be read back below.
  ASSERT_EQ(mkfifo(caminho_.c_str(), 0600), 0);
  int leitor = open(caminho_.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(leitor, 0);
  // Vouches for every file, so a refusal can only come from the kind of file it is.
  const transcrito::Confere todos = [](int, const transcritos::Identidade&) { return true; };
  for (const std::string& caminho : {caminho_, dir_, std::string("/dev/null")})
    EXPECT_EQ(tipoDaFalha([&] { transcrito::grava(caminho, todos, 0, "texto"); }), TipoDeFalha::NomeTomado) << caminho;
  char lixo[16];
  // A nonblocking read gives 0 or -1 when no byte was written into the fifo, and a positive count
  // otherwise.
  EXPECT_LE(read(leitor, lixo, sizeof lixo), 0);
  close(leitor);
}

// The user saves notes under the transcript's name between two parts: they
// stay, and the whole transcript goes on under the next free name.
TEST_F(Transcrito, NomeTomadoNoMeioLevaTudoAoProximoNome) {
  // After the user's notes replace aula.txt, the next acrescenta writes the whole transcript so
  // far, " um" plus " dois", to "aula (1).txt". From then on caminho() reports the new name.
  transcrito::Escritor escritor(caminho_, caminho_, {});
  escritor.acrescenta(" um");
  EXPECT_EQ(le(), " um");
  escreve(" um e as minhas notas");
  escritor.acrescenta(" dois");
  EXPECT_EQ(escritor.caminho(), dir_ + "/aula (1).txt");
  EXPECT_EQ(le(escritor.caminho()), " um dois");
  EXPECT_EQ(le(), " um e as minhas notas");
  // Later parts keep going to the new name; the file holding the notes is not written again.
  escritor.acrescenta(" três");
  EXPECT_EQ(le(escritor.caminho()), " um dois três");
}

TEST_F(Transcrito, CaracteresDeControleNaoChegamAoArquivo) {
  // sizeof minus one keeps the embedded NUL inside the std::string. Only control bytes vanish: the
  // escape byte goes but "[31m" stays as text, and the two-byte C1 control between d and e is
  // removed. The tab after "ab[31mc de" (10 characters) pads to column 16 with 6 spaces. LF
  // becomes a space, and the NUL between g and h is dropped.
  const char sujo[] = "a\x01" "b\x1b[31mc\x7f d\xc2\x85" "e\tf\ng\x00h";
  EXPECT_EQ(transcrito::textoDoTranscrito(std::string(sujo, sizeof sujo - 1)), "ab[31mc de      f gh");
}

}  // namespace
