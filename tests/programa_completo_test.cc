// The whole job under a pseudo-terminal: real speech in an MP3, the menu
// worked with the arrow keys, a local stand-in for the service, the
// transcript on disk.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "support/fixtures.h"
#include "support/pty.h"
#include "support/servidor_fala.h"

namespace {

using namespace std::chrono_literals;

const std::string kPrompt = "Informe o nome do arquivo de áudio a converter para texto";
const std::string kContinua = "Deseja converter outro arquivo de áudio?";
const std::string kBaixo = "\x1b[B";

class ProgramaCompleto : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    falas_ = new teste::DirTemp;
    const std::string frase =
        "Bom dia a todos. Hoje vamos falar sobre a história do Brasil, desde a chegada dos "
        "portugueses até a independência.";
    teste::criaFala(*falas_ / "curta.wav", frase);
    teste::criaMp3(*falas_ / "curta.wav", *falas_ / "curta.mp3");
    // A little over three minutes of the same speech.
    ASSERT_EQ(teste::executa({"sox", *falas_ / "curta.wav", *falas_ / "longa.wav", "repeat", "30",
                              "trim", "0", "200"}),
              0);
    teste::criaMp3(*falas_ / "longa.wav", *falas_ / "longa.mp3");
  }
  static void TearDownTestSuite() { delete falas_; }

  teste::Pty inicia() {
    return teste::Pty(FALATEXO_BIN, {}, dir.caminho(),
                      {"FALATEXO_GOOGLE_SPEECH_URL=" + servidor.url(),
                       "FALATEXO_GOOGLE_API_KEY=" + servidor.chave()});
  }

  static teste::DirTemp* falas_;
  teste::DirTemp dir;
  teste::ServidorFala servidor;
};
teste::DirTemp* ProgramaCompleto::falas_ = nullptr;

TEST_F(ProgramaCompleto, Mp3CurtoPeloMenuAteOTexto) {
  teste::escreveArquivo(dir / "Aula.MP3", teste::leArquivo(*falas_ / "curta.mp3"));
  servidor.defineTexto("good morning everybody");
  teste::Pty pty = inicia();
  ASSERT_TRUE(pty.espera(kPrompt));
  pty.escreve("Aula.MP3\r");
  ASSERT_TRUE(pty.espera("O arquivo está em MP3, convertendo para wav."));
  ASSERT_TRUE(pty.espera("Conversão concluída"));
  ASSERT_TRUE(pty.espera("Selecione com as setas o idioma do áudio"));
  ASSERT_TRUE(pty.espera("Português Brasil"));
  pty.escreve(kBaixo);
  pty.escreve(kBaixo);
  pty.escreve("\r");
  ASSERT_TRUE(pty.espera("Áudio carregado com sucesso, tentando reconhecer voz"));
  ASSERT_TRUE(pty.espera("Arquivo de texto gerado:"));
  ASSERT_TRUE(pty.espera("aula.txt"));
  ASSERT_TRUE(pty.espera(kContinua));
  pty.escreve("n");
  EXPECT_EQ(pty.aguardaFim(), 0);

  auto pedidos = servidor.pedidos();
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0].idioma, "en-US");
  EXPECT_GT(pedidos[0].duracaoMs, 3000);
  EXPECT_EQ(teste::leArquivo(dir / "aula.txt"), "good morning everybody");
  EXPECT_FALSE(teste::existe(dir / "aula.wav"));  // converted for a single pass, then removed
  EXPECT_TRUE(teste::existe(dir / "Aula.MP3"));
  // The key never reaches the screen or the logs.
  EXPECT_EQ(pty.saida().find(servidor.chave()), std::string::npos);
  EXPECT_EQ(teste::leArquivo(dir / "logs/stderr.txt").find(servidor.chave()), std::string::npos);
}

TEST_F(ProgramaCompleto, Mp3LongoEmPartesJuntadasNumTexto) {
  teste::escreveArquivo(dir / "palestra.mp3", teste::leArquivo(*falas_ / "longa.mp3"));
  servidor.defineResposta([](const teste::PedidoFala& p) {
    return teste::RespostaFala::texto("pedaço" + std::to_string(p.indice));
  });
  teste::Pty pty = inicia();
  ASSERT_TRUE(pty.espera(kPrompt));
  pty.escreve("palestra.mp3\r");
  ASSERT_TRUE(pty.espera("Conversão concluída"));
  ASSERT_TRUE(pty.espera("Português Brasil"));
  pty.escreve("\r");
  ASSERT_TRUE(pty.espera("Arquivo possui mais de 3 minutos, será dividido em partes menores."));
  ASSERT_TRUE(pty.espera("Convertendo a parte 1"));
  ASSERT_TRUE(pty.espera("Parte convertida", 60s));
  ASSERT_TRUE(pty.espera("Convertendo a parte 2"));
  ASSERT_TRUE(pty.espera("Parte convertida", 60s));
  ASSERT_TRUE(pty.espera("Todas as partes foram convertidas, e juntadas no arquivo:"));
  ASSERT_TRUE(pty.espera("palestra.txt"));
  ASSERT_TRUE(pty.espera(kContinua));
  EXPECT_EQ(pty.saida().find("Convertendo a parte 3"), std::string::npos);
  pty.escreve("n");
  EXPECT_EQ(pty.aguardaFim(), 0);

  auto pedidos = servidor.pedidos();
  ASSERT_GE(pedidos.size(), 5u);  // two parts, each in pieces under a minute
  std::string esperado;
  long long totalMs = 0;
  for (const auto& p : pedidos) {
    EXPECT_EQ(p.idioma, "pt-BR");
    totalMs += p.duracaoMs;
    esperado += " pedaço" + std::to_string(p.indice);
  }
  EXPECT_NEAR(totalMs, 200000, 400);
  std::string texto = teste::leArquivo(dir / "palestra.txt");
  std::replace(texto.begin(), texto.end(), '\n', ' ');
  EXPECT_EQ(texto, esperado);
  EXPECT_TRUE(teste::existe(dir / "palestra.wav"));  // kept on the split route
  EXPECT_FALSE(teste::existe(dir / "palestra.wav.part"));
}

TEST_F(ProgramaCompleto, FalhaDoServicoEFaladaEOProgramaSegue) {
  teste::escreveArquivo(dir / "aula.mp3", teste::leArquivo(*falas_ / "curta.mp3"));
  servidor.enfileira(teste::RespostaFala::erro(403, "PERMISSION_DENIED", "API key not valid."));
  teste::Pty pty = inicia();
  ASSERT_TRUE(pty.espera(kPrompt));
  pty.escreve("aula.mp3\r");
  ASSERT_TRUE(pty.espera("Português Brasil"));
  pty.escreve("\r");
  ASSERT_TRUE(pty.espera("Não foi possível converter o arquivo especificado para texto."));
  ASSERT_TRUE(pty.espera("Mensagem de erro: "));
  ASSERT_TRUE(pty.espera("API key not valid."));
  ASSERT_TRUE(pty.espera(kContinua));
  pty.escreve("s");
  ASSERT_TRUE(pty.espera(kPrompt));
  pty.escreve("\r");
  EXPECT_EQ(pty.aguardaFim(), 0);
  EXPECT_FALSE(teste::existe(dir / "aula.txt"));
  EXPECT_FALSE(teste::existe(dir / "aula.wav"));
}

}  // namespace
