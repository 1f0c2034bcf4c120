#include <gtest/gtest.h>

#include <tuple>

#include <sys/stat.h>
#include <unistd.h>

#include "comum/arquivos.h"
#include "converter/nomes.h"
#include "support/fixtures.h"

using comum::nomeNumerado;

namespace {

TEST(Nomes, MinusculasSeguemUnicodeEMantemOResto) {
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"Aula.MP3", "aula.mp3"},
      {"  ÁUDIO Ção.WAV ", "  áudio ção.wav "},
      {"ÉÊÍÓÔÕÚÇÀ", "éêíóôõúçà"},
      {"Música/Entrevista 01.Wav", "música/entrevista 01.wav"},
      {std::string("ab\xff") + "C", std::string("ab\xff") + "c"},
      {"", ""},
  };
  for (const auto& [entrada, esperado] : casos) EXPECT_EQ(nomes::minusculas(entrada), esperado);
}

TEST(Nomes, CaminhoDoTextoCortaNoUltimoPontoDoNome) {
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"aula.wav", "aula.txt"},
      {"aula.final.wav", "aula.final.txt"},
      {"gravacao.ogg", "gravacao.txt"},
      {"musica.mp3/aula.wav", "musica.mp3/aula.txt"},
      {"musica.mp3/aula", "musica.mp3/aula.txt"},
      {"aula", "aula.txt"},
      {"/tmp/x.y/z.wav", "/tmp/x.y/z.txt"},
  };
  for (const auto& [entrada, esperado] : casos) EXPECT_EQ(nomes::caminhoDoTexto(entrada), esperado);
}

TEST(Nomes, NomesNumeradosGuardamAExtensao) {
  const std::vector<std::tuple<std::string, int, std::string>> casos = {
      {"/x/aula.txt", 0, "/x/aula.txt"},
      {"/x/aula.txt", 1, "/x/aula (1).txt"},
      {"/x/aula.txt", 12, "/x/aula (12).txt"},
      {"aula.wav.part", 1, "aula.wav (1).part"},
      {"/x.y/aula", 2, "/x.y/aula (2)"},
      {"/x/.oculto", 1, "/x/.oculto (1)"},
  };
  for (const auto& [nome, i, esperado] : casos) EXPECT_EQ(nomeNumerado(nome, i), esperado);
}

// A name's key: one for every spelling that differs only in case or in
// how its accents are encoded; bytes that are no UTF-8 only match themselves.
TEST(Nomes, ChaveIgualaCaixaEAcentosComoCodificados) {
  const std::string nfd = "histo\xCC\x81ria.wav";  // o + combining acute
  const std::vector<std::tuple<std::string, std::string, bool>> casos = {
      {"História.wav", nfd, true},
      {"HISTÓRIA.WAV", nfd, true},
      {"historia.wav", nfd, false},  // no accent is another name
      {"Caso.wav", "caso.wav", true},
      {"Straße", "STRASSE", true},
      {std::string("A\xff.wav"), std::string("a\xff.wav"), true},
      {std::string("a\xff.wav"), std::string("a\xfe.wav"), false},
      {std::string("\xc3"), "Ã", false},  // a lone lead byte is not the letter it begins
  };
  for (const auto& [a, b, iguais] : casos) EXPECT_EQ(nomes::chave(a) == nomes::chave(b), iguais) << a << " " << b;

  // Characters as a reader counts them: the accent belongs to its letter.
  std::vector<nomes::Letra> l = nomes::letras(nfd);
  ASSERT_EQ(l.size(), 12u);
  EXPECT_EQ(l[4].bytes, 3u);
  EXPECT_EQ(l[4].chave, nomes::chave("Ó"));
  l = nomes::letras(std::string("x\xffy"));
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[1].bytes, 1u);
}

// The name typed wins: an exact match is the one file; only without one
// are other capitals and accent encodings looked for, each path component
// alike, and all of them given when there are several.
TEST(Nomes, LocalizaOExatoAntesDoParecido) {
  teste::DirTemp dir;
  ASSERT_EQ(mkdir((dir / "Musica").c_str(), 0755), 0);
  teste::escreveArquivo(dir / "aula.wav", "x");
  teste::escreveArquivo(dir / "Entrevista.WAV", "x");
  teste::escreveArquivo(dir / "Musica/Faixa.Mp3", "x");
  teste::escreveArquivo(dir / "Caso.wav", "x");
  teste::escreveArquivo(dir / "caso.wav", "x");
  teste::escreveArquivo(dir / "DUAS.wav", "x");
  teste::escreveArquivo(dir / "duas.wav", "x");
  teste::escreveArquivo(dir / "histo\xCC\x81ria.wav", "x");
  teste::escreveArquivo(dir / "notas\xff.wav", "x");
  ASSERT_EQ(mkdir((dir / "pasta.wav").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "Turma").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "TURMA").c_str(), 0755), 0);
  teste::escreveArquivo(dir / "Turma/prova.wav", "x");
  teste::escreveArquivo(dir / "TURMA/Prova.wav", "x");

  struct Caso {
    std::string digitado;
    std::vector<std::string> achados;
  };
  const std::vector<Caso> casos = {
      {"Caso.wav", {"Caso.wav"}},
      {"caso.wav", {"caso.wav"}},
      {"CASO.wav", {"Caso.wav", "caso.wav"}},
      {"Aula.WAV", {"aula.wav"}},
      {"entrevista.wav", {"Entrevista.WAV"}},
      {"musica/faixa.mp3", {"Musica/Faixa.Mp3"}},
      {"Duas.wav", {"DUAS.wav", "duas.wav"}},
      {"História.wav", {"histo\xCC\x81ria.wav"}},
      {"NOTAS\xff.wav", {"notas\xff.wav"}},
      {"notas\xfe.wav", {}},
      {"turma/PROVA.wav", {"TURMA/Prova.wav", "Turma/prova.wav"}},
      {"Turma/PROVA.wav", {"Turma/prova.wav"}},  // the folder as typed first
      {"nada.wav", {}},
      {"pasta.wav", {}},  // a directory is no audio file
      {"Musica", {}},
      {"Caso.wav/", {}},
  };
  for (const auto& caso : casos) {
    std::vector<std::string> esperados;
    for (const std::string& a : caso.achados) esperados.push_back(dir / a);
    EXPECT_EQ(nomes::localiza(dir / caso.digitado), esperados) << caso.digitado;
  }
}

TEST(Nomes, NomesRelativosVemDaPastaDeTrabalho) {
  teste::DirTemp dir;
  teste::escreveArquivo(dir / "Aula.WAV", "x");
  char antes[4096];
  ASSERT_NE(getcwd(antes, sizeof antes), nullptr);
  ASSERT_EQ(chdir(dir.caminho().c_str()), 0);
  auto achado = nomes::localiza("aula.wav");
  ASSERT_EQ(chdir(antes), 0);
  EXPECT_EQ(achado, std::vector<std::string>{"Aula.WAV"});
}

}  // namespace
