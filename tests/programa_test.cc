// The real program under a pseudo-terminal, as a person would use it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/fixtures.h"
#include "support/pty.h"

namespace {

using namespace std::chrono_literals;

const std::string kPrompt = "Informe o nome do arquivo de áudio a converter para texto";
const std::string kNaoEncontrado = "arquivo especificado não foi encontrado.";
const std::string kDica =
    "Se você baixou este áudio do YouTube ou de outra plataforma, pode ser que o nome esteja com "
    "algum símbolo que o programa não pode reconhecer. Tente trocar o nome do arquivo.";
const std::string kMenu = "Selecione com as setas o idioma do áudio";
const std::string kContinua = "Deseja converter outro arquivo de áudio?";
const std::string kInvalida = "Opção inválida.";
const std::string kEsc = "\x1b";
const std::string kSetaCima = "\x1b[A";

// With a key set, the start goes straight from the greeting to the name
// prompt (the key is asked for only when none is set).
struct Programa {
  explicit Programa(const teste::DirTemp& dir, std::vector<std::string> env = {})
      : pty(FALATEXO_BIN, {}, dir.caminho(), comChave(std::move(env))) {}
  static std::vector<std::string> comChave(std::vector<std::string> env) {
    env.insert(env.begin(), "FALATEXO_GOOGLE_API_KEY=chave-de-teste");
    return env;
  }
  teste::Pty pty;
};

bool modoRestaurado(teste::Pty& pty) {
  termios t = pty.modo();
  return (t.c_lflag & ECHO) && (t.c_lflag & ICANON);
}

TEST(Programa, SaudaESaiComNomeVazio) {
  teste::DirTemp dir;
  Programa p(dir);
  ASSERT_TRUE(p.pty.espera("Falatexo"));
  ASSERT_TRUE(p.pty.espera("Falatexo, programa para converter áudio em texto."));
  ASSERT_TRUE(p.pty.espera("Versão"));
  ASSERT_TRUE(p.pty.espera("2.1"));
  ASSERT_TRUE(p.pty.espera(kPrompt));
  p.pty.escreve("\r");
  EXPECT_EQ(p.pty.aguardaFim(), 0);
  EXPECT_TRUE(modoRestaurado(p.pty));
  EXPECT_EQ(p.pty.saida().find(kContinua), std::string::npos);
}

TEST(Programa, DaTituloAJanela) {
  teste::DirTemp dir;
  Programa p(dir);
  ASSERT_TRUE(p.pty.espera(kPrompt));
  EXPECT_NE(p.pty.saida().find("\x1b]0;Falatexo\x07"), std::string::npos);
  p.pty.escreve("\r");
  EXPECT_EQ(p.pty.aguardaFim(), 0);
}

TEST(Programa, NomeQueNaoEArquivoComumPedeDeNovo) {
  teste::DirTemp dir;
  ASSERT_EQ(mkdir((dir / "pasta.wav").c_str(), 0755), 0);
  Programa p(dir);
  for (std::string nome : {"nada.wav", "pasta.wav"}) {
    ASSERT_TRUE(p.pty.espera(kPrompt));
    p.pty.escreve(nome + "\r");
    ASSERT_TRUE(p.pty.espera(kNaoEncontrado)) << nome;
    ASSERT_TRUE(p.pty.espera(kDica)) << nome;
  }
  ASSERT_TRUE(p.pty.espera(kPrompt));
  p.pty.escreve("\r");
  EXPECT_EQ(p.pty.aguardaFim(), 0);
  EXPECT_EQ(p.pty.saida().find(kContinua), std::string::npos);
}

TEST(Programa, PerguntaDeContinuarSoAceitaSOuNMinusculos) {
  teste::DirTemp dir;
  teste::criaWav(dir / "aula.wav", 500);
  teste::criaWav(dir / "Entrevista.WAV", 500);
  Programa p(dir);

  // Typed in capitals, found in lower case; leaving the menu finishes the request.
  ASSERT_TRUE(p.pty.espera(kPrompt));
  p.pty.escreve("Aula.WAV\r");
  ASSERT_TRUE(p.pty.espera(kMenu));
  p.pty.escreve(kEsc);
  ASSERT_TRUE(p.pty.espera(kContinua));
  EXPECT_EQ(p.pty.saida().find(kNaoEncontrado), std::string::npos);

  p.pty.escreve("S");
  ASSERT_TRUE(p.pty.espera(kInvalida));
  ASSERT_TRUE(p.pty.espera(kContinua));
  EXPECT_EQ(p.pty.saidaDesdeUltima().find(kInvalida), std::string::npos);

  p.pty.escreve(kSetaCima);  // an extended key: both of its bytes are invalid
  ASSERT_TRUE(p.pty.espera(kInvalida));
  ASSERT_TRUE(p.pty.espera(kContinua));
  ASSERT_TRUE(p.pty.espera(kInvalida));
  ASSERT_TRUE(p.pty.espera(kContinua));

  // A file whose name on disk is not lower case is found too.
  p.pty.escreve("s");
  ASSERT_TRUE(p.pty.espera(kPrompt));
  p.pty.escreve("entrevista.wav\r");
  ASSERT_TRUE(p.pty.espera(kMenu));
  p.pty.escreve(kEsc);
  ASSERT_TRUE(p.pty.espera(kContinua));

  p.pty.escreve("n");
  EXPECT_EQ(p.pty.aguardaFim(), 0);
  EXPECT_TRUE(modoRestaurado(p.pty));
  EXPECT_EQ(p.pty.saida().find(kNaoEncontrado), std::string::npos);
}

TEST(Programa, DesligarNaPerguntaDeContinuarEncerraOPrograma) {
  teste::DirTemp dir;
  teste::criaWav(dir / "aula.wav", 500);
  Programa p(dir);
  ASSERT_TRUE(p.pty.espera(kPrompt));
  p.pty.escreve("aula.wav\r");
  ASSERT_TRUE(p.pty.espera(kMenu));
  p.pty.escreve(kEsc);
  ASSERT_TRUE(p.pty.espera(kContinua));
  // The terminal going away is how input ends on a terminal: no spinning.
  p.pty.fecha();
  int status = p.pty.aguardaFim(10s);
  EXPECT_NE(status, -1);
}

TEST(Programa, LogsSaoEsvaziadosACadaInicioERecebemOQueAsBibliotecasEscrevem) {
  teste::DirTemp dir;
  ASSERT_EQ(mkdir((dir / "logs").c_str(), 0755), 0);
  teste::escreveArquivo(dir / "logs/stdout.txt", "velho stdout\n");
  teste::escreveArquivo(dir / "logs/stderr.txt", "velho stderr\n");
  {
    Programa p(dir);
    ASSERT_TRUE(p.pty.espera(kPrompt));
    p.pty.escreve("\r");
    ASSERT_EQ(p.pty.aguardaFim(), 0);
  }
  EXPECT_EQ(teste::leArquivo(dir / "logs/stdout.txt"), "");
  std::string erros = teste::leArquivo(dir / "logs/stderr.txt");
  EXPECT_EQ(erros.find("velho"), std::string::npos);
  // No sound device here: the sound code says so on standard error, which is the log.
  EXPECT_NE(erros.find("som"), std::string::npos) << erros;
}

TEST(Programa, ParaAntesDeFalarQuandoOsLogsNaoPodemSerCriados) {
  teste::DirTemp dir;
  teste::escreveArquivo(dir / "logs", "um arquivo, não uma pasta");
  Programa p(dir);
  EXPECT_NE(p.pty.aguardaFim(), 0);
  EXPECT_NE(p.pty.saida().find("logs"), std::string::npos);
  EXPECT_EQ(p.pty.saida().find(kPrompt), std::string::npos);
  EXPECT_EQ(p.pty.saida().find("Falatexo, programa"), std::string::npos);
}

// A file that is no audio is told with its cause, before the menu, and the
// continue question follows; the user hears the kind of failure in words,
// and the error log keeps its code name and details.
TEST(Programa, ArquivoQueNaoEAudioEDitoEOProgramaSegue) {
  teste::DirTemp dir;
  teste::escreveArquivo(dir / "gravacao.ogg", "isto não é áudio");
  Programa p(dir);
  ASSERT_TRUE(p.pty.espera(kPrompt));
  p.pty.escreve("gravacao.ogg\r");
  ASSERT_TRUE(p.pty.espera("Não foi possível ler o arquivo de áudio. O arquivo "));
  ASSERT_TRUE(p.pty.espera("gravacao.ogg"));
  ASSERT_TRUE(p.pty.espera(kContinua));
  EXPECT_EQ(p.pty.saida().find(kMenu), std::string::npos);
  EXPECT_EQ(p.pty.saida().find("ErroDeAudio"), std::string::npos);
  p.pty.escreve("n");
  EXPECT_EQ(p.pty.aguardaFim(), 0);
  EXPECT_TRUE(modoRestaurado(p.pty));
  std::string erros = teste::leArquivo(dir / "logs/stderr.txt");
  EXPECT_NE(erros.find("ErroDeAudio"), std::string::npos) << erros;
  EXPECT_NE(erros.find("gravacao.ogg"), std::string::npos) << erros;
}

// A bad settings file never stops the program: one line for each problem in
// the error log, and the defaults.
TEST(Programa, ConfiguracaoRuimDaUmaLinhaNoLogESegue) {
  teste::DirTemp dir;
  ASSERT_EQ(mkdir((dir / "cfg").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir / "cfg/falatexo").c_str(), 0700), 0);
  teste::escreveArquivo(dir / "cfg/falatexo/falatexo.conf",
                        "# minhas preferências\nvelocidade = muito rápida\ncor = azul\nfala = nenhuma\n");
  Programa p(dir, {"XDG_CONFIG_HOME=" + dir / "cfg"});
  ASSERT_TRUE(p.pty.espera(kPrompt));
  p.pty.escreve("\r");
  EXPECT_EQ(p.pty.aguardaFim(), 0);
  std::string erros = teste::leArquivo(dir / "logs/stderr.txt");
  EXPECT_NE(erros.find(dir / "cfg/falatexo/falatexo.conf" + ", linha 2"), std::string::npos) << erros;
  EXPECT_NE(erros.find(dir / "cfg/falatexo/falatexo.conf" + ", linha 3"), std::string::npos) << erros;
}

}  // namespace

namespace {

// Tab at the name prompt, under a real terminal: completion in any case,
// several names told, none with its message; on an empty line the folder's
// list, walked with the arrows, Esc back to the prompt, Enter takes an entry.
TEST(Programa, TabCompletaENaLinhaVaziaListaAsGravacoes) {
  teste::DirTemp dir;
  teste::criaWav(dir / "aula 1.wav", 500);
  teste::escreveArquivo(dir / "Aula 2.wav", "não é áudio");
  teste::criaWav(dir / "Aula 10.wav", 500);
  teste::escreveArquivo(dir / "notas.txt", "x");
  Programa p(dir, {"XDG_STATE_HOME=" + dir / "estado"});
  ASSERT_TRUE(p.pty.espera(kPrompt));
  p.pty.escreve("AULA 1\t");
  ASSERT_TRUE(p.pty.espera("2 arquivos começam assim: aula 1.wav, Aula 10.wav"));
  p.pty.escreve("0\t");
  ASSERT_TRUE(p.pty.espera("Aula 10.wav"));
  p.pty.escreve("\r");
  ASSERT_TRUE(p.pty.espera(kMenu));
  p.pty.escreve(kEsc);
  ASSERT_TRUE(p.pty.espera(kContinua));

  p.pty.escreve("s");
  ASSERT_TRUE(p.pty.espera(kPrompt));
  p.pty.escreve("n\t");
  ASSERT_TRUE(p.pty.espera("Nenhum arquivo de áudio começa com n"));
  p.pty.escreve("\x7f\t");  // Backspace still edits; the line is empty again
  ASSERT_TRUE(p.pty.espera("Todos os arquivos de áudio desta pasta"));
  {
    const std::string tela = p.pty.saida();
    const std::size_t desde = tela.rfind("Nenhum arquivo de áudio começa com n");
    std::size_t antes = desde;
    for (const char* entrada : {"aula 1.wav", "Aula 2.wav", "Aula 10.wav", "Todos os arquivos de áudio desta pasta"}) {
      const std::size_t onde = tela.find(entrada, desde);
      ASSERT_NE(onde, std::string::npos) << entrada;
      EXPECT_GT(onde, antes) << entrada;
      antes = onde;
    }
    EXPECT_EQ(tela.find("notas.txt", desde), std::string::npos);
  }
  p.pty.escreve(kEsc);
  ASSERT_TRUE(p.pty.espera(kPrompt));
  p.pty.escreve("\t");
  ASSERT_TRUE(p.pty.espera("Todos os arquivos de áudio desta pasta"));
  p.pty.escreve("\x1b[B\r");  // the second entry: the file that is no audio
  ASSERT_TRUE(p.pty.espera("Não foi possível ler o arquivo de áudio."));
  ASSERT_TRUE(p.pty.espera(kContinua));
  p.pty.escreve("n");
  EXPECT_EQ(p.pty.aguardaFim(), 0);
  EXPECT_TRUE(modoRestaurado(p.pty));
}

TEST(Programa, TabNumaPastaSemGravacoesDizEPedeDeNovo) {
  teste::DirTemp dir;
  teste::escreveArquivo(dir / "notas.txt", "x");
  Programa p(dir, {"XDG_STATE_HOME=" + dir / "estado"});
  ASSERT_TRUE(p.pty.espera(kPrompt));
  p.pty.escreve("\t");
  ASSERT_TRUE(p.pty.espera("Não há arquivos de áudio nesta pasta."));
  ASSERT_TRUE(p.pty.espera(kPrompt));
  p.pty.escreve("\r");
  EXPECT_EQ(p.pty.aguardaFim(), 0);
}

}  // namespace
