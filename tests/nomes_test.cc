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

TEST(Nomes, AchaOArquivoSejaQualForACaixaNoDisco) {
  teste::DirTemp dir;
  ASSERT_EQ(mkdir((dir / "Musica").c_str(), 0755), 0);
  teste::escreveArquivo(dir / "aula.wav", "x");
  teste::escreveArquivo(dir / "Entrevista.WAV", "x");
  teste::escreveArquivo(dir / "Musica/Faixa.Mp3", "x");
  teste::escreveArquivo(dir / "DUAS.wav", "x");
  teste::escreveArquivo(dir / "Duas.wav", "x");
  ASSERT_EQ(mkdir((dir / "pasta.wav").c_str(), 0755), 0);

  struct Caso {
    std::string digitado;
    std::optional<std::string> achado;
  };
  const std::vector<Caso> casos = {
      {"Aula.WAV", dir / "aula.wav"},
      {"entrevista.wav", dir / "Entrevista.WAV"},
      {"ENTREVISTA.wav", dir / "Entrevista.WAV"},
      {"musica/faixa.mp3", dir / "Musica/Faixa.Mp3"},
      {"Duas.wav", dir / "Duas.wav"},  // typed exactly: no ambiguity
      {"duas.WAV", std::nullopt},      // two candidates: neither is guessed
      {"nada.wav", std::nullopt},
      {"pasta.wav", std::nullopt},  // a directory is no audio file
      {"Musica", std::nullopt},
  };
  for (const auto& caso : casos) {
    std::string digitado = dir / caso.digitado;
    auto achado = nomes::localiza(nomes::minusculas(digitado).replace(0, dir.caminho().size(),
                                                                      dir.caminho()),
                                  digitado);
    EXPECT_EQ(achado, caso.achado) << caso.digitado;
  }
}

TEST(Nomes, NomesRelativosVemDaPastaDeTrabalho) {
  teste::DirTemp dir;
  teste::escreveArquivo(dir / "Aula.WAV", "x");
  char antes[4096];
  ASSERT_NE(getcwd(antes, sizeof antes), nullptr);
  ASSERT_EQ(chdir(dir.caminho().c_str()), 0);
  auto achado = nomes::localiza("aula.wav", "Aula.wav");
  ASSERT_EQ(chdir(antes), 0);
  EXPECT_EQ(achado, std::optional<std::string>("Aula.WAV"));
}

}  // namespace
