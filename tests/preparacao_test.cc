// Audio preparation with real MP3s made from espeak-ng speech.
#include <gtest/gtest.h>


#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "audio/audio.h"
#include "converter/preparacao.h"
#include "support/ambiente.h"
#include "support/console_gravado.h"
#include "support/fixtures.h"
#include "support/registros.h"

namespace {

using pedido::Pedido;
using preparacao::preparaAudio;
using transcricao::Espera;

const std::string kConvertendo = "O arquivo está em MP3, convertendo para wav.";
const std::string kErro = "Não foi possível converter o arquivo para wav. ";
const std::string kSelecione = "Selecione com as setas o idioma do áudio";

class Preparacao : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mp3_ = new teste::DirTemp;
    teste::criaFala(*mp3_ / "fala.wav", "Bom dia, esta é uma aula de teste.");
    teste::criaMp3(*mp3_ / "fala.wav", *mp3_ / "fala.mp3");
  }
  static void TearDownTestSuite() { delete mp3_; }
  static std::string mp3() { return teste::leArquivo(*mp3_ / "fala.mp3"); }

  Pedido pedido(const std::string& nome) {
    Pedido p;
    p.nome = p.origem = nome;
    return p;
  }

  teste::DirTemp dir;
  teste::ComVariavel estado{"XDG_STATE_HOME", dir / "estado"};
  teste::ComConsoleGravado console;
  static teste::DirTemp* mp3_;
};
teste::DirTemp* Preparacao::mp3_ = nullptr;

TEST_F(Preparacao, NomesDoArquivoDeTrabalhoEDoTexto) {
  ASSERT_EQ(mkdir((dir / "musica.mp3").c_str(), 0755), 0);
  struct Caso {
    std::string arquivo;
    bool mp3;
    std::string audio;
    std::string texto;
  };
  const std::vector<Caso> casos = {
      {"aula.mp3", true, "aula.wav", "aula.txt"},
      {"musica.mp3/aula.mp3", true, "musica.mp3/aula.wav", "musica.mp3/aula.txt"},
      {"entrevista.wav", false, "entrevista.wav", "entrevista.txt"},
      {"gravacao.ogg", false, "gravacao.ogg", "gravacao.txt"},
      {"aula.final.wav", false, "aula.final.wav", "aula.final.txt"},
      // The recording's own name, capitals and all, never a lower-cased twin.
      {"Aula.MP3", true, "Aula.wav", "Aula.txt"},
      {"AUDIO-2026-12-14-WA0001.wav", false, "AUDIO-2026-12-14-WA0001.wav", "AUDIO-2026-12-14-WA0001.txt"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.arquivo);
    if (caso.mp3) teste::escreveArquivo(dir / caso.arquivo, mp3());
    else teste::criaWav(dir / caso.arquivo, 300);
    console.console.escolhas = {1};
    console.console.chamadas.clear();
    Pedido p = pedido(dir / caso.arquivo);
    ASSERT_TRUE(preparaAudio(p));
    EXPECT_EQ(p.mp3, caso.mp3);
    EXPECT_EQ(p.audio, dir / caso.audio);
    EXPECT_EQ(p.leitura, caso.mp3 ? dir / caso.audio : dir / caso.arquivo);
    EXPECT_EQ(p.novoCaminho, dir / caso.texto);
    EXPECT_EQ(p.idioma, "pt-BR");
    if (caso.mp3) {
      EXPECT_EQ(console.console.falas(),
                (std::vector<std::string>{kConvertendo, "Conversão concluída", kSelecione}));
      EXPECT_NO_THROW(audio::duracaoMs(p.leitura));
    } else {
      EXPECT_EQ(console.console.falas(), std::vector<std::string>{kSelecione});
    }
  }
}

TEST_F(Preparacao, MenuOfereceOsSeteIdiomasOndeEstaOCursor) {
  teste::criaWav(dir / "aula.wav", 300);
  const std::vector<std::string> tags = {"pt-BR", "pt-PT", "en-US", "es-ES", "fr-FR", "it-IT", "de-DE"};
  for (int posicao = 1; posicao <= 7; ++posicao) {
    console.console.escolhas = {posicao};
    Pedido p = pedido(dir / "aula.wav");
    ASSERT_TRUE(preparaAudio(p));
    EXPECT_EQ(p.idioma, tags[static_cast<size_t>(posicao - 1)]);
  }
  EXPECT_EQ(console.console.entradasDoMenu,
            (std::vector<std::string>{"Português Brasil", "português Portugal", "Inglês", "Espanhol",
                                      "Francês", "italiano", "alemão"}));
  const auto& c = console.console.chamadas;
  auto menu = std::find(c.begin(), c.end(), "popupMenuCria:1,5,7,7,1");
  ASSERT_NE(menu, c.end());
  EXPECT_EQ(*(menu - 1), "sintWriteln:" + kSelecione);
}

TEST_F(Preparacao, ConversaoDaUmCliqueAntesDeDizerQueTerminou) {
  teste::escreveArquivo(dir / "aula.mp3", mp3());
  console.console.escolhas = {3};
  Pedido p = pedido(dir / "aula.mp3");
  ASSERT_TRUE(preparaAudio(p));
  const auto& c = console.console.chamadas;
  auto clique = std::find(c.begin(), c.end(), "sintClek:");
  ASSERT_NE(clique, c.end());
  EXPECT_EQ(*(clique + 1), "sintWriteln:Conversão concluída");
  EXPECT_EQ(p.idioma, "en-US");
}

TEST_F(Preparacao, Mp3RuimEDitoSemOMenu) {
  const std::string bom = mp3();
  const std::vector<std::pair<std::string, std::string>> ruins = {
      {"vazio", ""},
      {"texto", "isto não é um MP3, é um texto qualquer com mais de cem bytes.................."},
      {"cortado", bom.substr(0, bom.size() / 2 + 7)},
  };
  for (const auto& [nome, bytes] : ruins) {
    SCOPED_TRACE(nome);
    console.console.chamadas.clear();
    teste::escreveArquivo(dir / "ruim.mp3", bytes);
    Pedido p = pedido(dir / "ruim.mp3");
    EXPECT_FALSE(preparaAudio(p));
    // One message for the failure, its cause (the file's) said once.
    auto falas = console.console.falas();
    ASSERT_EQ(falas.size(), 2u);
    EXPECT_EQ(falas[0], kConvertendo);
    EXPECT_EQ(falas[1].rfind(kErro, 0), 0u) << falas[1];
    EXPECT_NE(falas[1].find("ruim.mp3"), std::string::npos) << falas[1];
    EXPECT_TRUE(console.console.entradasDoMenu.empty());
    EXPECT_FALSE(teste::existe(dir / "ruim.wav"));
  }
}

TEST_F(Preparacao, WavExistenteNuncaESobrescritoNemApagado) {
  teste::escreveArquivo(dir / "aula.mp3", mp3());
  const std::string meu = "RIFF meu arquivo, que não é do programa";
  teste::escreveArquivo(dir / "aula.wav", meu);
  console.console.escolhas = {1, 0};
  Pedido p = pedido(dir / "aula.mp3");
  ASSERT_TRUE(preparaAudio(p));
  EXPECT_EQ(p.leitura, dir / "aula (1).wav");
  EXPECT_EQ(p.novoCaminho, dir / "aula.txt");
  EXPECT_EQ(teste::leArquivo(dir / "aula.wav"), meu);

  // Leaving the menu removes the WAV this request made, and only that one.
  Pedido outro = pedido(dir / "aula.mp3");
  EXPECT_FALSE(preparaAudio(outro));
  EXPECT_EQ(outro.leitura, dir / "aula (2).wav");
  EXPECT_FALSE(teste::existe(dir / "aula (2).wav"));
  EXPECT_TRUE(teste::existe(dir / "aula (1).wav"));
  EXPECT_EQ(teste::leArquivo(dir / "aula.wav"), meu);
}

// A file that cannot be read as audio is told before the menu, in one
// message with its cause, and the request ends there instead of the
// program.
TEST_F(Preparacao, ArquivoQueNaoEAudioEDitoAntesDoMenu) {
  std::string lixo(4096, '\0');
  for (std::size_t i = 0; i < lixo.size(); ++i) lixo[i] = static_cast<char>(i * 7919 % 251);
  teste::criaWav(dir / "trancado.wav", 500);
  chmod((dir / "trancado.wav").c_str(), 0);
  struct Caso {
    std::string nome;
    std::string bytes;  // empty with `criado`: made above
    bool criado = false;
  };
  std::vector<Caso> casos = {
      {"lixo.wav", lixo},
      {"vazio.wav", ""},
      {"notas.txt", "Anotações da aula de história, não é áudio nenhum.\n"},
  };
  if (geteuid() != 0) casos.push_back({"trancado.wav", "", true});  // root reads anything
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    if (!c.criado) teste::escreveArquivo(dir / c.nome, c.bytes);
    console.console.chamadas.clear();
    console.console.entradasDoMenu.clear();
    Pedido p = pedido(dir / c.nome);
    EXPECT_FALSE(preparaAudio(p));
    auto falas = console.console.falas();
    ASSERT_EQ(falas.size(), 1u);
    EXPECT_EQ(falas[0].rfind("Não foi possível ler o arquivo de áudio. ", 0), 0u) << falas[0];
    EXPECT_NE(falas[0].find(c.nome), std::string::npos) << falas[0];
    EXPECT_TRUE(console.console.entradasDoMenu.empty());
  }
}

TEST_F(Preparacao, EscNoMenuDizQueCancelou) {
  teste::criaWav(dir / "aula.wav", 300);
  console.console.escolhas = {0};
  Pedido p = pedido(dir / "aula.wav");
  EXPECT_FALSE(preparaAudio(p));
  EXPECT_EQ(console.console.falas(), (std::vector<std::string>{kSelecione, "Conversão cancelada."}));
}

// Converting a long MP3 is a wait like the service's: it ticks, the space
// bar says how far it got, and Esc leaves it with nothing written.
TEST_F(Preparacao, Mp3LongoTemTiqueEEscCancela) {
  teste::criaMp3Longo(dir / "aula.mp3", 15);
  const auto& c = console.console.chamadas;
  console.console.teclasNaEspera = {"x", " ", "\x1b"};
  // The space bar once three ticks were heard, Esc once it was answered.
  console.console.teclasDigitadas = [&] {
    if (console.console.teclasNaEspera.size() > 1) return std::count(c.begin(), c.end(), "sintTique:") >= 3;
    return std::any_of(c.begin(), c.end(), [](const std::string& s) { return s.rfind("sintWriteln:Convertendo para", 0) == 0; });
  };
  Pedido p = pedido(dir / "aula.mp3");
  EXPECT_FALSE(preparaAudio(p, Espera{std::chrono::milliseconds(1)}));
  EXPECT_TRUE(console.console.teclasNaEspera.empty());
  auto f = console.console.falas();
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0], kConvertendo);
  // Some of the file converted, not all of it.
  EXPECT_TRUE(teste::ePorCento(f[1], "Convertendo para wav: ")) << f[1];
  EXPECT_EQ(f[2], "Conversão cancelada.");
  EXPECT_TRUE(console.console.entradasDoMenu.empty());
  std::vector<std::string> nomes;
  for (const auto& e : std::filesystem::directory_iterator(dir.caminho()))
    if (e.path().filename() != "estado") nomes.push_back(e.path().filename().string());
  EXPECT_EQ(nomes, std::vector<std::string>{"aula.mp3"});
}

// The transcript never takes the place of a file that is not a transcript of
// ours: the recording itself, or the student's own notes.
TEST_F(Preparacao, TextoNuncaOcupaUmArquivoQueNaoENosso) {
  // A recording whose own name is the transcript's.
  teste::criaWav(dir / "gravado.txt", 300);
  const std::string gravado = teste::leArquivo(dir / "gravado.txt");
  console.console.escolhas = {1};
  Pedido g = pedido(dir / "gravado.txt");
  ASSERT_TRUE(preparaAudio(g));
  EXPECT_EQ(g.novoCaminho, dir / "gravado (1).txt");
  EXPECT_EQ(teste::leArquivo(dir / "gravado.txt"), gravado);

  // Notes beside the recording stay; the transcript takes the next name, and a
  // later request rewrites that transcript of ours rather than making another.
  teste::criaWav(dir / "aula.wav", 300);
  teste::escreveArquivo(dir / "aula.txt", "minhas anotações");
  for (int vez = 0; vez < 2; ++vez) {
    console.console.escolhas = {1};
    Pedido p = pedido(dir / "aula.wav");
    ASSERT_TRUE(preparaAudio(p));
    EXPECT_EQ(p.novoCaminho, dir / "aula (1).txt");
    teste::escreveArquivo(p.novoCaminho, "transcrição " + std::to_string(vez));
    teste::registraComoNosso(p.novoCaminho, p.origem);
  }
  // Once someone edits our transcript, it is theirs.
  teste::escreveArquivo(dir / "aula (1).txt", "transcrição editada à mão, mais longa");
  console.console.escolhas = {1};
  Pedido p = pedido(dir / "aula.wav");
  ASSERT_TRUE(preparaAudio(p));
  EXPECT_EQ(p.novoCaminho, dir / "aula (2).txt");
  EXPECT_EQ(teste::leArquivo(dir / "aula.txt"), "minhas anotações");
}

TEST_F(Preparacao, TextoEmUsoPorOutraJanela) {
  teste::criaWav(dir / "aula.wav", 300);
  console.console.escolhas = {1, 1};
  Pedido primeiro = pedido(dir / "aula.wav");
  ASSERT_TRUE(preparaAudio(primeiro));
  ASSERT_EQ(primeiro.novoCaminho, dir / "aula.txt");

  console.console.chamadas.clear();
  Pedido segundo = pedido(dir / "aula.wav");
  EXPECT_FALSE(preparaAudio(segundo));
  EXPECT_EQ(console.console.falas(),
            (std::vector<std::string>{kSelecione, "Este arquivo já está sendo convertido em outra janela."}));

  // Once the first request is over, the transcript is free again.
  primeiro = Pedido{};
  console.console.escolhas = {1};
  Pedido terceiro = pedido(dir / "aula.wav");
  ASSERT_TRUE(preparaAudio(terceiro));
  EXPECT_EQ(terceiro.novoCaminho, dir / "aula.txt");
}

// A folder, FIFO or socket at the transcript's name is nothing to write
// text into: the next name is taken before any recognition is paid for.
TEST_F(Preparacao, TextoPulaOQueNaoEArquivoComum) {
  teste::criaWav(dir / "aula.wav", 300);
  ASSERT_EQ(mkdir((dir / "aula.txt").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo((dir / "aula (1).txt").c_str(), 0600), 0);
  const int soquete = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(soquete, 0);
  sockaddr_un endereco{};
  endereco.sun_family = AF_UNIX;
  const std::string nome = dir / "aula (2).txt";
  ASSERT_LT(nome.size(), sizeof endereco.sun_path);
  std::copy(nome.begin(), nome.end(), endereco.sun_path);
  ASSERT_EQ(bind(soquete, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco), 0);
  console.console.escolhas = {1};
  Pedido p = pedido(dir / "aula.wav");
  ASSERT_TRUE(preparaAudio(p));
  EXPECT_EQ(p.novoCaminho, dir / "aula (3).txt");
  close(soquete);
}

// Another window converting another recording whose transcript would share
// the name does not stop this one: it takes the next free name. The same
// recording in two windows is still refused (above).
TEST_F(Preparacao, OutraGravacaoComOMesmoNomeDeTextoTomaOProximo) {
  teste::criaWav(dir / "aula.wav", 300);
  teste::escreveArquivo(dir / "aula.mp3", mp3());
  console.console.escolhas = {1, 1};
  Pedido primeiro = pedido(dir / "aula.wav");
  ASSERT_TRUE(preparaAudio(primeiro));
  ASSERT_EQ(primeiro.novoCaminho, dir / "aula.txt");

  console.console.chamadas.clear();
  Pedido segundo = pedido(dir / "aula.mp3");
  ASSERT_TRUE(preparaAudio(segundo));
  EXPECT_EQ(segundo.novoCaminho, dir / "aula (1).txt");
  auto falas = console.console.falas();
  EXPECT_EQ(std::find(falas.begin(), falas.end(), "Este arquivo já está sendo convertido em outra janela."),
            falas.end());
}

}  // namespace
