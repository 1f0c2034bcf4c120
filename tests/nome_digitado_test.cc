// Which recording a name stands for, with the real program under a
// pseudo-terminal and the local stand-in for the service: the name as
// typed wins, names alike in other capitals or accents are never guessed
// between, accents match however they are encoded, and what turns up
// under a listed name cannot hold a batch.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "support/fixtures.h"
#include "support/pty.h"
#include "support/servidor_fala.h"

namespace {

const std::string kPrompt = "Informe o nome do arquivo de áudio a converter para texto";
const std::string kIdioma = "Português Brasil";
const std::string kGerado = "Arquivo de texto gerado:";
const std::string kContinua = "Deseja converter outro arquivo de áudio?";
const std::string kIguais = "Há 2 arquivos com esse nome, com maiúsculas ou acentos diferentes:";
const std::string kBaixo = "\x1b[B";
const std::string kEsc = "\x1b";

class NomeDigitado : public ::testing::Test {
 protected:
  void SetUp() override {
    // The answer tells which recording was sent: they differ in length.
    servidor.defineResposta([](const teste::PedidoFala& p) {
      return teste::RespostaFala::texto(p.duracaoMs > 1500 ? "longa" : "curta");
    });
  }

  teste::Pty inicia(const std::vector<std::string>& argumentos = {}) {
    return teste::Pty(FALATEXO_BIN, argumentos, dir.caminho(),
                      {"FALATEXO_GOOGLE_SPEECH_URL=" + servidor.url(), "FALATEXO_GOOGLE_API_KEY=" + servidor.chave(),
                       "XDG_STATE_HOME=" + dir / "estado"});
  }

  // The seconds of audio each request carried, in order.
  std::vector<long long> segundosPedidos() const {
    std::vector<long long> s;
    for (const teste::PedidoFala& p : servidor.pedidos()) s.push_back((p.duracaoMs + 500) / 1000);
    return s;
  }

  teste::DirTemp dir;
  teste::ServidorFala servidor;
};

// Beside caso.wav, Caso.wav is converted when named so: on the command
// line, from the list, and typed.
TEST_F(NomeDigitado, ONomeExatoEOConvertido) {
  teste::criaWav(dir / "Caso.wav", 1000);
  teste::criaWav(dir / "caso.wav", 2000);
  teste::Pty pty = inicia({"Caso.wav"});
  ASSERT_TRUE(pty.espera(kIdioma));
  pty.escreve("\r");
  ASSERT_TRUE(pty.espera(kGerado));
  ASSERT_TRUE(pty.espera("Caso.txt"));
  ASSERT_TRUE(pty.espera(kContinua));

  // The list, in its order: Caso.wav, caso.wav, the whole folder.
  for (const std::string& teclas : {std::string("\r"), kBaixo + "\r"}) {
    pty.escreve("s");
    ASSERT_TRUE(pty.espera(kPrompt));
    pty.escreve("\t");
    ASSERT_TRUE(pty.espera("Todos os arquivos de áudio desta pasta"));
    pty.escreve(teclas);
    ASSERT_TRUE(pty.espera(kIdioma));
    pty.escreve("\r");
    ASSERT_TRUE(pty.espera(kGerado));
    ASSERT_TRUE(pty.espera(kContinua));
  }

  pty.escreve("s");
  ASSERT_TRUE(pty.espera(kPrompt));
  pty.escreve("Caso.wav\r");
  ASSERT_TRUE(pty.espera(kIdioma));
  pty.escreve("\r");
  ASSERT_TRUE(pty.espera(kGerado));
  ASSERT_TRUE(pty.espera("Caso.txt"));
  ASSERT_TRUE(pty.espera(kContinua));
  pty.escreve("n");
  EXPECT_EQ(pty.aguardaFim(), 0);

  EXPECT_EQ(segundosPedidos(), (std::vector<long long>{1, 1, 2, 1}));
  EXPECT_EQ(teste::leArquivo(dir / "Caso.txt"), "curta");
  EXPECT_EQ(teste::leArquivo(dir / "caso.txt"), "longa");
  EXPECT_EQ(pty.saida().find(kIguais), std::string::npos);
}

// caso.wav and CASO.wav, named Caso.wav: in a batch, the file's turn says
// so and counts as an error; alone, on the command line or typed, a menu
// offers both, and Esc in it leads back to the name prompt.
TEST_F(NomeDigitado, VariasGravacoesParecidasNaoSaoAdivinhadas) {
  teste::criaWav(dir / "caso.wav", 1000);
  teste::criaWav(dir / "CASO.wav", 2000);
  teste::criaWav(dir / "outro.wav", 1000);
  {
    teste::Pty pty = inicia({"Caso.wav", "outro.wav"});
    ASSERT_TRUE(pty.espera(kIdioma));
    pty.escreve("\r");
    ASSERT_TRUE(pty.espera("Arquivo 1 de 2: Caso.wav"));
    ASSERT_TRUE(pty.espera(kIguais));
    ASSERT_TRUE(pty.espera("Arquivo 2 de 2: outro.wav"));
    ASSERT_TRUE(pty.espera(kGerado));
    ASSERT_TRUE(pty.espera("Arquivos convertidos: 1. Já convertidos antes: 0. Com erro: 1."));
    ASSERT_TRUE(pty.espera("Com erro: Caso.wav"));
    ASSERT_TRUE(pty.espera(kContinua));
    pty.escreve("n");
    EXPECT_EQ(pty.aguardaFim(), 0);
    EXPECT_EQ(segundosPedidos(), std::vector<long long>{1});
  }
  {
    teste::Pty pty = inicia({"Caso.wav"});
    ASSERT_TRUE(pty.espera(kIguais));
    ASSERT_TRUE(pty.espera("CASO.wav"));  // the menu, in byte order
    pty.escreve("\r");
    ASSERT_TRUE(pty.espera(kIdioma));
    pty.escreve("\r");
    ASSERT_TRUE(pty.espera(kGerado));
    ASSERT_TRUE(pty.espera("CASO.txt"));
    ASSERT_TRUE(pty.espera(kContinua));

    pty.escreve("s");
    ASSERT_TRUE(pty.espera(kPrompt));
    pty.escreve("Caso.wav\r");
    ASSERT_TRUE(pty.espera(kIguais));
    ASSERT_TRUE(pty.espera("caso.wav"));
    pty.escreve(kEsc);
    ASSERT_TRUE(pty.espera(kPrompt));
    pty.escreve("Caso.wav\r");
    ASSERT_TRUE(pty.espera(kIguais));
    ASSERT_TRUE(pty.espera("caso.wav"));
    pty.escreve(kBaixo + "\r");
    ASSERT_TRUE(pty.espera(kIdioma));
    pty.escreve("\r");
    ASSERT_TRUE(pty.espera(kGerado));
    ASSERT_TRUE(pty.espera("caso.txt"));
    ASSERT_TRUE(pty.espera(kContinua));
    pty.escreve("n");
    EXPECT_EQ(pty.aguardaFim(), 0);
    EXPECT_EQ(segundosPedidos(), (std::vector<long long>{1, 2, 1}));
  }
  {
    teste::Pty pty = inicia({"Caso.wav"});
    ASSERT_TRUE(pty.espera(kIguais));
    ASSERT_TRUE(pty.espera("caso.wav"));
    pty.escreve(kEsc);
    ASSERT_TRUE(pty.espera(kPrompt));
    pty.escreve("\r");
    EXPECT_EQ(pty.aguardaFim(), 0);
    EXPECT_EQ(pty.saida().find(kIdioma), std::string::npos);
    EXPECT_EQ(pty.saida().find(kContinua), std::string::npos);
  }
  EXPECT_EQ(servidor.numeroDePedidos(), 3u);
  EXPECT_EQ(teste::leArquivo(dir / "caso.txt"), "curta");
  EXPECT_EQ(teste::leArquivo(dir / "CASO.txt"), "longa");
  EXPECT_FALSE(teste::existe(dir / "Caso.txt"));
}

// A name saved with a separate combining accent, typed with the keyboard's
// composed letter, whole or completed with Tab past the accent.
TEST_F(NomeDigitado, AcentoSeparadoNoDiscoEAchadoPeloAcentoDoTeclado) {
  const std::string noDisco = "histo\xCC\x81ria";
  teste::criaWav(dir / (noDisco + ".wav"), 1000);
  teste::Pty pty = inicia();
  ASSERT_TRUE(pty.espera(kPrompt));
  pty.escreve("história.wav\r");
  ASSERT_TRUE(pty.espera(kIdioma));
  pty.escreve("\r");
  ASSERT_TRUE(pty.espera(kGerado));
  ASSERT_TRUE(pty.espera(kContinua));

  pty.escreve("s");
  ASSERT_TRUE(pty.espera(kPrompt));
  pty.escreve("HISTÓRI\t");
  ASSERT_TRUE(pty.espera(noDisco + ".wav"));
  pty.escreve("\r");
  ASSERT_TRUE(pty.espera(kIdioma));
  pty.escreve("\r");
  ASSERT_TRUE(pty.espera(kGerado));
  ASSERT_TRUE(pty.espera(kContinua));
  pty.escreve("n");
  EXPECT_EQ(pty.aguardaFim(), 0);

  EXPECT_EQ(servidor.numeroDePedidos(), 2u);
  EXPECT_EQ(pty.saida().find("Nenhum arquivo de áudio começa com"), std::string::npos);
  EXPECT_EQ(pty.saida().find("não foi encontrado"), std::string::npos);
  // The transcript takes the recording's name as it is on disk.
  EXPECT_EQ(teste::leArquivo(dir / (noDisco + ".txt")), "curta");
  EXPECT_FALSE(teste::existe(dir / "história.txt"));
}

// A recording of a folder being converted is replaced by a named pipe
// after the folder was listed: its turn reports it, the batch goes on, and
// nothing waits on the pipe (each wait here gives up after 20 s).
TEST_F(NomeDigitado, FifoNoLugarDeUmaGravacaoListadaNaoParaOLote) {
  ASSERT_EQ(mkdir((dir / "aulas").c_str(), 0755), 0);
  for (const char* nome : {"a.wav", "b.wav", "c.wav"}) teste::criaWav(dir / "aulas" + "/" + nome, 1000);
  teste::Pty pty = inicia({"aulas"});
  ASSERT_TRUE(pty.espera(kIdioma));
  ASSERT_EQ(unlink((dir / "aulas/b.wav").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "aulas/b.wav").c_str(), 0644), 0);
  pty.escreve("\r");
  ASSERT_TRUE(pty.espera("Arquivo 1 de 3: aulas/a.wav"));
  ASSERT_TRUE(pty.espera(kGerado));
  ASSERT_TRUE(pty.espera("Arquivo 2 de 3: aulas/b.wav"));
  ASSERT_TRUE(pty.espera("Não foi possível ler o arquivo de áudio."));
  ASSERT_TRUE(pty.espera("não é um arquivo comum"));
  ASSERT_TRUE(pty.espera("Arquivo 3 de 3: aulas/c.wav"));
  ASSERT_TRUE(pty.espera(kGerado));
  ASSERT_TRUE(pty.espera("Arquivos convertidos: 2. Já convertidos antes: 0. Com erro: 1."));
  ASSERT_TRUE(pty.espera("Com erro: aulas/b.wav"));
  ASSERT_TRUE(pty.espera(kContinua));
  pty.escreve("n");
  EXPECT_EQ(pty.aguardaFim(), 0);
  EXPECT_EQ(servidor.numeroDePedidos(), 2u);
  EXPECT_FALSE(teste::existe(dir / "aulas/b.txt"));
}

}  // namespace
