// Choosing recordings: Tab at the name prompt, the folder's list in natural
// order, and converted WAVs left out of it; on real folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "converter/escolha.h"
#include "estado/origens.h"
#include "estado/transcritos.h"
#include "support/ambiente.h"
#include "support/fixtures.h"

namespace {

// The notices as the screen shows them, a line each.
std::string aviso(const zuvo::Completacao& c) {
  std::string texto;
  for (const zuvo::AvisoDeCompletacao& a : c.avisos) {
    if (!texto.empty()) texto += "\n";
    texto += a.antes;
    for (std::size_t i = 0; i < a.nomes.size(); ++i) texto += (i ? ", " : "") + a.nomes[i];
    texto += a.depois;
  }
  return texto;
}

class Escolha : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* nome : {"Aula 2.wav", "Aula 10.m4a", "aula 1.MP3", "AUDIO-2026-12-14-WA0001.opus",
                             "notas.txt", "História.flac", "historia antiga.ogg", ".oculto.wav"})
      teste::escreveArquivo(dir / nome, "x");
    ASSERT_EQ(mkdir((dir / "Aulas.wav").c_str(), 0755), 0);  // a folder named like a recording
    ASSERT_EQ(mkdir((dir / "semestre").c_str(), 0755), 0);
    teste::escreveArquivo(dir / "semestre/Prova Final.wav", "x");
    teste::escreveArquivo(dir / "semestre/resumo.pdf", "x");
  }
  teste::DirTemp dir;
  teste::ComVariavel estado{"XDG_STATE_HOME", dir / "estado"};
};

TEST_F(Escolha, TabCompletaSemImportarACaixa) {
  struct Caso {
    std::string digitado;
    std::string linha;  // after Tab
    std::string nomes;  // the names told, when several fit
    bool som;
  };
  const std::vector<Caso> casos = {
      // One match, typed in another case: the name as on disk, said.
      {"audio", "AUDIO-2026-12-14-WA0001.opus", "", false},
      {"HISTÓRIA.", "História.flac", "", false},  // an accented capital
      {"historia.", "História.flac", "", false},  // and no accent typed
      {"aulas", "Aulas.wav/", "", false},     // a folder completes with its slash
      {"sem", "semestre/", "", false},
      {"semestre/p", "semestre/Prova Final.wav", "", false},
      {"SEMESTRE/p", "semestre/Prova Final.wav", "", false},  // the folder in another case too
      {".o", ".oculto.wav", "", false},
      // Several: their common beginning, in the first one's letters, and their names.
      {"a", "AU",
       "5 arquivos começam assim: AUDIO-2026-12-14-WA0001.opus, aula 1.MP3, Aula 2.wav, Aula 10.m4a, "
       "Aulas.wav/",
       false},
      {"aula 1", "aula 1", "2 arquivos começam assim: aula 1.MP3, Aula 10.m4a", false},
      // Accents and case aside: both begin "historia".
      {"hist", "historia", "2 arquivos começam assim: historia antiga.ogg, História.flac", false},
      {"HISTÓ", "historia", "2 arquivos começam assim: historia antiga.ogg, História.flac", false},
      // None: what is no recording does not count.
      {"notas", "notas", "", true},
      {"semestre/r", "semestre/r", "", true},
      {"x", "x", "", true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.digitado);
    zuvo::Completacao r = escolha::completa(dir / c.digitado);
    EXPECT_EQ(r.linha, dir / c.linha);
    const bool uma = c.nomes.empty() && !c.som;
    EXPECT_EQ(r.falaLinha, uma);
    EXPECT_EQ(r.som, c.som);
    EXPECT_FALSE(r.aceita);
    // Only a choice among several has a list behind a second Tab.
    EXPECT_EQ(static_cast<bool>(r.aoRepetir), !c.nomes.empty());
    if (c.som) {
      EXPECT_EQ(aviso(r), "Nenhum arquivo de áudio começa com " + dir / c.digitado);
    } else if (!c.nomes.empty()) {
      // What the line now holds comes first.
      const std::string agora = c.linha == c.digitado ? "Nada a completar." : "Agora está escrito: " + dir / c.linha;
      EXPECT_EQ(aviso(r), agora + "\n" + c.nomes);
    } else {
      EXPECT_EQ(aviso(r), "");
    }
  }
}

// Names saved with separate combining accents, typed with the keyboard's
// composed letters: Tab goes past the accent and keeps the disk's bytes.
TEST(EscolhaComAcentos, TabPassaDoAcentoComoOsNomesEstaoNoDisco) {
  teste::DirTemp dir;
  teste::ComVariavel estado{"XDG_STATE_HOME", dir / "estado"};
  const std::string e = "e\xCC\x81", o = "o\xCC\x81";  // letter + combining acute
  for (const char* nome : {"histo\xCC\x81ria 1.wav", "histo\xCC\x81ria 2.wav", "Me\xCC\x81todo.wav"})
    teste::escreveArquivo(dir / nome, "x");
  struct Caso {
    std::string digitado;
    std::string linha;
    std::string aviso;
  };
  const std::vector<Caso> casos = {
      {"métod", "M" + e + "todo.wav", ""},
      {"MÉTODO.W", "M" + e + "todo.wav", ""},
      {"históri", "hist" + o + "ria ",
       "2 arquivos começam assim: hist" + o + "ria 1.wav, hist" + o + "ria 2.wav"},
      {"HISTÓRIA 2", "hist" + o + "ria 2.wav", ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.digitado);
    zuvo::Completacao r = escolha::completa(dir / c.digitado);
    EXPECT_EQ(r.linha, dir / c.linha);
    EXPECT_EQ(r.falaLinha, c.aviso.empty());
    EXPECT_FALSE(r.som);
    EXPECT_EQ(aviso(r), c.aviso.empty() ? "" : "Agora está escrito: " + dir / c.linha + "\n" + c.aviso);
  }
}

// Letters in their order whatever their accents and case, in the list and
// in Tab; Tab says the names from where the line ends, their shared
// beginning said once (in what the line now holds), and shows them whole.
TEST(EscolhaComAcentos, OrdemDasLetrasSemAcentosNemCaixaEOsNomesDitosDaLinhaEmDiante) {
  teste::DirTemp dir;
  teste::ComVariavel estado{"XDG_STATE_HOME", dir / "estado"};
  for (const char* nome : {"abelha.wav", "Ábaco.wav", "abacate.wav", "ÁUDIO 2.wav", "audio 10.wav", "Zebra.wav"})
    teste::escreveArquivo(dir / nome, "x");
  EXPECT_EQ(escolha::gravacoesDaPasta(dir.caminho()),
            (std::vector<std::string>{"abacate.wav", "Ábaco.wav", "abelha.wav", "ÁUDIO 2.wav", "audio 10.wav",
                                      "Zebra.wav"}));
  EXPECT_TRUE(escolha::antesNaturalmente("Ábaco", "abelha"));
  EXPECT_TRUE(escolha::antesNaturalmente("abacate", "Ábaco"));
  EXPECT_FALSE(escolha::antesNaturalmente("Zebra", "Ábaco"));

  const zuvo::Completacao ab = escolha::completa(dir / "ab");
  EXPECT_EQ(ab.linha, dir / "ab");
  ASSERT_EQ(ab.avisos.size(), 2u);
  EXPECT_EQ(ab.avisos[1].nomes, (std::vector<std::string>{"abacate.wav", "Ábaco.wav", "abelha.wav"}));
  EXPECT_EQ(ab.avisos[1].falados, (std::vector<std::string>{"acate.wav", "aco.wav", "elha.wav"}));

  const zuvo::Completacao aba = escolha::completa(dir / "ABA");
  EXPECT_EQ(aba.linha, dir / "abac");
  ASSERT_EQ(aba.avisos.size(), 2u);
  EXPECT_EQ(aba.avisos[0].nomes, (std::vector<std::string>{dir / "abac"}));
  EXPECT_EQ(aba.avisos[1].falados, (std::vector<std::string>{"ate.wav", "o.wav"}));
}

TEST_F(Escolha, MaisDeCincoNomesDizQuantosFaltam) {
  teste::DirTemp muitos;
  for (int i = 1; i <= 12; ++i) teste::escreveArquivo(muitos / ("f" + std::to_string(i) + ".wav"), "x");
  zuvo::Completacao r = escolha::completa(muitos / "F");
  EXPECT_EQ(r.linha, muitos / "f");
  EXPECT_EQ(aviso(r), "Agora está escrito: " + muitos / "f" +
                          "\n12 arquivos começam assim: f1.wav, f2.wav, f3.wav, f4.wav, f5.wav, e mais 7.");
}

TEST_F(Escolha, ListaDaPastaEmOrdemNaturalSemOWavConvertido) {
  EXPECT_EQ(escolha::gravacoesDaPasta(dir.caminho()),
            (std::vector<std::string>{"AUDIO-2026-12-14-WA0001.opus", "aula 1.MP3", "Aula 2.wav", "Aula 10.m4a",
                                      "historia antiga.ogg", "História.flac"}));
  EXPECT_TRUE(escolha::gravacoesDaPasta(dir / "nenhuma").empty());

  // The WAV the program made from an MP3 beside it is that MP3, not a recording of its own.
  teste::escreveArquivo(dir / "aula 1.wav", "convertido");
  origens::registraWav(dir / "aula 1.wav", dir / "aula 1.MP3");
  std::vector<std::string> lista = escolha::gravacoesDaPasta(dir.caminho());
  EXPECT_EQ(std::count(lista.begin(), lista.end(), "aula 1.wav"), 0);
  EXPECT_EQ(escolha::completa(dir / "aula 1.w").som, true);
  // Once changed, or once its MP3 is gone, it is the user's.
  teste::escreveArquivo(dir / "aula 1.wav", "gravado pelo usuário");
  lista = escolha::gravacoesDaPasta(dir.caminho());
  EXPECT_EQ(std::count(lista.begin(), lista.end(), "aula 1.wav"), 1);
  origens::registraWav(dir / "aula 1.wav", dir / "aula 1.MP3");
  ASSERT_EQ(unlink((dir / "aula 1.MP3").c_str()), 0);
  lista = escolha::gravacoesDaPasta(dir.caminho());
  EXPECT_EQ(std::count(lista.begin(), lista.end(), "aula 1.wav"), 1);
}

// "Já convertido" only for a finished transcript of this very recording,
// still as it was written; the recording known by what it is, not by its name.
TEST_F(Escolha, JaConvertidaSoComTextoTerminadoIntactoDaMesmaGravacao) {
  const std::string gravacao = dir / "Aula 2.wav", texto = dir / "Aula 2.txt";
  teste::escreveArquivo(gravacao, "uma gravação");
  teste::escreveArquivo(dir / "Aula 10.m4a", "outra gravação");
  auto jaConvertida = [](const std::string& g) {
    const std::vector<transcritos::Feito> feitos = transcritos::feitosDe(origens::identidade(g), g);
    return std::any_of(feitos.begin(), feitos.end(), [](const transcritos::Feito& f) {
      return f.tipo == "txt" && f.terminado && f.estado == transcritos::Feito::Estado::Intacto;
    });
  };
  auto registraTexto = [&](const std::string& t, const std::string& g, bool terminado) {
    const int fd = open(t.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    transcritos::registra(t, *transcritos::identidadeDe(fd, t), origens::identidade(g), terminado);
    close(fd);
  };
  EXPECT_FALSE(jaConvertida(gravacao));
  teste::escreveArquivo(texto, "parte um");
  registraTexto(texto, gravacao, false);
  EXPECT_FALSE(jaConvertida(gravacao));  // stopped midway
  teste::escreveArquivo(texto, "parte um parte dois");
  registraTexto(texto, gravacao, true);
  EXPECT_TRUE(jaConvertida(gravacao));
  EXPECT_FALSE(jaConvertida(dir / "Aula 10.m4a"));  // another recording
  // Renamed, it is still itself.
  ASSERT_EQ(rename(gravacao.c_str(), (dir / "Aula dois.wav").c_str()), 0);
  EXPECT_TRUE(jaConvertida(dir / "Aula dois.wav"));
  ASSERT_EQ(rename((dir / "Aula dois.wav").c_str(), gravacao.c_str()), 0);
  // Notes added make it the user's.
  teste::escreveArquivo(texto, "parte um parte dois\nminhas notas");
  EXPECT_FALSE(jaConvertida(gravacao));
  teste::escreveArquivo(texto, "parte um parte dois");
  registraTexto(texto, gravacao, true);
  ASSERT_TRUE(jaConvertida(gravacao));
  teste::escreveArquivo(gravacao, "outra gravação com o mesmo nome");
  EXPECT_FALSE(jaConvertida(gravacao));
}

TEST(OrdemNatural, NumerosPorValorLetrasSemCaixa) {
  const std::vector<std::string> esperado = {"aula 1.wav", "Aula 2.wav", "aula 02b.wav", "Aula 9.wav",
                                             "AULA 10.wav", "aula 100.wav", "Aula.wav", "Aulas 3.wav", "b.wav"};
  std::vector<std::string> lista = esperado;
  std::reverse(lista.begin(), lista.end());
  std::sort(lista.begin(), lista.end(), escolha::antesNaturalmente);
  EXPECT_EQ(lista, esperado);
  for (const char* nome : {"a.WAV", "b.Opus", "c.m4a", "d.3gp", "e.AIFF", "f.caf", "g.webm"})
    EXPECT_TRUE(escolha::ehGravacao(nome)) << nome;
  for (const char* nome : {"a.txt", "wav", ".wav", "b.wav.txt", "pasta.wav/c"})
    EXPECT_FALSE(escolha::ehGravacao(nome)) << nome;
}

}  // namespace
