// The whole job under a pseudo-terminal: real speech in an MP3, the menu
// worked with the arrow keys, a local stand-in for the service, the
// transcript on disk.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <memory>
#include <set>
#include <string_view>
#include <thread>

#include "audio/audio.h"
#include "comum/duracao.h"
#include "support/fixtures.h"
#include "support/registros.h"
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
    // Three parts: two of three minutes and a short one.
    ASSERT_EQ(teste::executa({"sox", *falas_ / "curta.wav", *falas_ / "tres.wav", "pad", "0", "0.7",
                              "repeat", "60", "trim", "0", "400"}),
              0);
    teste::criaMp3(*falas_ / "tres.wav", *falas_ / "tres.mp3");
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
  // The recording's own name, capitals and all.
  ASSERT_TRUE(pty.espera("Aula.txt"));
  ASSERT_TRUE(pty.espera(kContinua));
  pty.escreve("n");
  EXPECT_EQ(pty.aguardaFim(), 0);

  auto pedidos = servidor.pedidos();
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0].idioma, "en-US");
  EXPECT_GT(pedidos[0].duracaoMs, 3000);
  EXPECT_EQ(teste::leArquivo(dir / "Aula.txt"), "good morning everybody");
  EXPECT_FALSE(teste::existe(dir / "aula.txt"));
  EXPECT_FALSE(teste::existe(dir / "Aula.wav"));  // converted for a single pass, then removed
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
  // What Google billed, last, just before the question.
  ASSERT_TRUE(pty.espera("Tempo de áudio cobrado pelo Google: 3 minutos e "));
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
  long long cobrados = 0;
  for (const auto& p : pedidos) cobrados += (p.duracaoMs + 999) / 1000;
  const std::string cobranca = "Tempo de áudio cobrado pelo Google: " + comum::porExtenso(cobrados);
  std::string saida = pty.saida();
  auto dito = saida.find(cobranca);
  ASSERT_NE(dito, std::string::npos) << cobranca;
  EXPECT_LT(dito, saida.rfind(kContinua));
  EXPECT_GT(dito, saida.rfind("palestra.txt"));
  EXPECT_NE(teste::leArquivo(dir / "logs/stderr.txt").find(cobranca + " (" + std::to_string(cobrados) + " s)"),
            std::string::npos);
}

// The first sequence in `saida` that clears the screen or puts the cursor
// at a fixed place (a reset; CSI ending in H, f, G, d or J); "" when none.
std::string movimentoAbsoluto(const std::string& saida) {
  for (std::size_t i = saida.find('\x1b'); i != std::string::npos; i = saida.find('\x1b', i + 1)) {
    if (saida.compare(i, 2, "\x1b" "c") == 0) return saida.substr(i, 2);
    if (saida.compare(i, 2, "\x1b[") != 0) continue;
    std::size_t fim = i + 2;
    while (fim < saida.size() && (std::isdigit(static_cast<unsigned char>(saida[fim])) || saida[fim] == ';')) ++fim;
    if (fim < saida.size() && std::string_view("HfGdJ").find(saida[fim]) != std::string_view::npos)
      return saida.substr(i, fim + 1 - i);
  }
  return "";
}

// With a screen reader reading the terminal (no voice of the program's
// own), nothing is cleared and no cursor move is absolute: a list is lines
// of plain text, one for each entry moved to, and each choice is written.
TEST_F(ProgramaCompleto, ComLeitorDeTelaSoTextoNovo) {
  teste::escreveArquivo(dir / "aula 1.wav", teste::leArquivo(*falas_ / "curta.wav"));
  teste::escreveArquivo(dir / "Aula 2.wav", "não é áudio");
  servidor.defineTexto("bom dia a todos");
  teste::Pty pty(FALATEXO_BIN, {}, dir.caminho(),
                 {"FALATEXO_GOOGLE_SPEECH_URL=" + servidor.url(), "FALATEXO_GOOGLE_API_KEY=" + servidor.chave(),
                  "XDG_STATE_HOME=" + dir / "estado", "FALATEXO_FALA=nenhuma"});
  ASSERT_TRUE(pty.espera(kPrompt));
  pty.escreve("xy\x7f\x7f");  // typed and taken back: the line is empty again
  pty.escreve("\t");
  ASSERT_TRUE(pty.espera("Lista com 3 itens. Use as setas e Enter, ou Esc para voltar.\r\naula 1.wav, 1 de 3\r\n"))
      << pty.saida();
  const std::vector<std::pair<std::string, std::string>> passos = {
      {kBaixo, "Aula 2.wav, 2 de 3\r\n"},
      {"\x1b[A", "aula 1.wav, 1 de 3\r\n"},
      {"\x1b[A", "aula 1.wav, 1 de 3\r\n"},  // the first stays, and is written again
      {"\r", "aula 1.wav\r\n"},
      {"", "Selecione com as setas o idioma do áudio\r\nLista com 7 itens. Use as setas e Enter, ou Esc para "
           "voltar.\r\nPortuguês Brasil, 1 de 7\r\n"},
      {kBaixo, "português Portugal, 2 de 7\r\n"},
      {kBaixo, "Inglês, 3 de 7\r\n"},
      {"\r", "Idioma: Inglês\r\n"},
  };
  for (const auto& [tecla, linhas] : passos) {
    pty.escreve(tecla);
    ASSERT_TRUE(pty.espera(linhas)) << linhas << "\n" << pty.saida();
  }
  ASSERT_TRUE(pty.espera("Arquivo de texto gerado:", 60s));
  ASSERT_TRUE(pty.espera(kContinua));
  pty.escreve("n");
  EXPECT_EQ(pty.aguardaFim(), 0);
  const std::string saida = pty.saida();
  EXPECT_EQ(movimentoAbsoluto(saida), "") << saida;
  EXPECT_EQ(saida.find("┌"), std::string::npos) << saida;
  EXPECT_EQ(teste::leArquivo(dir / "aula 1.txt"), "bom dia a todos");
  EXPECT_EQ(servidor.pedidos().at(0).idioma, "en-US");
}

// A key Google refuses is said in Portuguese with where to mend it: the
// settings file where XDG_CONFIG_HOME puts it, or the variable; Google's
// own words go to the log only.
TEST_F(ProgramaCompleto, FalhaDoServicoEFaladaEOProgramaSegue) {
  teste::escreveArquivo(dir / "aula.mp3", teste::leArquivo(*falas_ / "curta.mp3"));
  ASSERT_EQ(mkdir((dir / "cfg").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir / "cfg/falatexo").c_str(), 0700), 0);
  teste::escreveArquivo(dir / "cfg/falatexo/falatexo.conf", "chave_google = AIzaSy-chave-errada-do-arquivo\n");
  chmod((dir / "cfg/falatexo/falatexo.conf").c_str(), 0600);
  teste::Pty pty(FALATEXO_BIN, {}, dir.caminho(),
                 {"FALATEXO_GOOGLE_SPEECH_URL=" + servidor.url(), "XDG_CONFIG_HOME=" + dir / "cfg"});
  ASSERT_TRUE(pty.espera(kPrompt));
  pty.escreve("aula.mp3\r");
  ASSERT_TRUE(pty.espera("Português Brasil"));
  pty.escreve("\r");
  ASSERT_TRUE(pty.espera("Não foi possível converter o arquivo especificado para texto."));
  ASSERT_TRUE(pty.espera("Mensagem de erro: O Google recusou a chave: ela não é válida. Confira a "
                         "chave_google no arquivo de configuração (" + dir / "cfg/falatexo/falatexo.conf" + ")."));
  ASSERT_TRUE(pty.espera(kContinua));
  EXPECT_EQ(pty.saida().find("API key not valid"), std::string::npos);
  EXPECT_EQ(pty.saida().find("Tempo de áudio cobrado"), std::string::npos);  // nothing was answered
  std::string erros = teste::leArquivo(dir / "logs/stderr.txt");
  EXPECT_NE(erros.find("HTTP 400, INVALID_ARGUMENT, motivo API_KEY_INVALID: API key not valid."), std::string::npos)
      << erros;
  EXPECT_EQ(erros.find("chave-errada-do-arquivo"), std::string::npos) << erros;
  pty.escreve("s");
  ASSERT_TRUE(pty.espera(kPrompt));
  pty.escreve("\r");
  EXPECT_EQ(pty.aguardaFim(), 0);
  EXPECT_FALSE(teste::existe(dir / "aula.txt"));
  EXPECT_FALSE(teste::existe(dir / "aula.wav"));
}

// The text of a piece depends only on its audio, as a real service's would.
teste::RespostaFala textoDoAudio(const teste::PedidoFala& p) {
  unsigned long long h = 1469598103934665603ull;
  for (short a : p.amostras) h = (h ^ static_cast<unsigned short>(a)) * 1099511628211ull;
  return teste::RespostaFala::texto("trecho" + std::to_string(h % 1000000007));
}

// Killed while part 3 is being recognised, the next run offers to go on from
// there, reuses the WAV it converted, sends only part 3, and the transcript
// ends as one uninterrupted run makes it.
TEST_F(ProgramaCompleto, MortoNaParte3ContinuaDeOndeParou) {
  auto converte = [&](const std::string& pasta, teste::ServidorFala& s, int simultaneos = 8) {
    auto pty = std::make_unique<teste::Pty>(
        FALATEXO_BIN, std::vector<std::string>{}, pasta,
        std::vector<std::string>{"FALATEXO_GOOGLE_SPEECH_URL=" + s.url(),
                                 "FALATEXO_GOOGLE_API_KEY=" + s.chave(),
                                 "XDG_STATE_HOME=" + pasta + "/estado",
                                 "FALATEXO_PEDIDOS_SIMULTANEOS=" + std::to_string(simultaneos)});
    EXPECT_TRUE(pty->espera(kPrompt));
    pty->escreve("tres.mp3\r");
    EXPECT_TRUE(pty->espera("Português Brasil", 60s));
    pty->escreve("\r");
    return pty;
  };
  // The uninterrupted run.
  teste::DirTemp inteiro;
  teste::escreveArquivo(inteiro / "tres.mp3", teste::leArquivo(*falas_ / "tres.mp3"));
  {
    teste::ServidorFala s;
    s.defineResposta(textoDoAudio);
    auto pty = converte(inteiro.caminho(), s);
    ASSERT_TRUE(pty->espera(kContinua, 120s));
    pty->escreve("n");
    EXPECT_EQ(pty->aguardaFim(), 0);
  }
  const std::string esperado = teste::leArquivo(inteiro / "tres.txt");
  ASSERT_FALSE(esperado.empty());

  teste::escreveArquivo(dir / "tres.mp3", teste::leArquivo(*falas_ / "tres.mp3"));
  long long recebidos = 0;  // outlives the server's handler
  {
    servidor.defineResposta([&](const teste::PedidoFala& p) {
      long long antes = recebidos;
      recebidos += p.quadros;
      if (antes >= 2 * 180000 * 16) return teste::RespostaFala::trava();
      return textoDoAudio(p);
    });
    // One request at a time, so the stand-in tells part 3's requests by the
    // order they arrive in.
    auto pty = converte(dir.caminho(), servidor, 1);
    ASSERT_TRUE(pty->espera("Convertendo a parte 3", 120s));
    // Once part 3 is with the service, and only then.
    auto pedidosDaParte3 = [&] {
      long long soma = 0;
      for (const auto& p : servidor.pedidos()) soma += p.quadros;
      return soma > 2 * 180000 * 16;
    };
    for (int i = 0; i < 3000 && !pedidosDaParte3(); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(pedidosDaParte3());
    kill(pty->pid(), SIGKILL);
    EXPECT_EQ(pty->aguardaFim(), 128 + SIGKILL);
  }
  // Nothing of the part in the user's folder: only the recording, its WAV,
  // the transcript so far, and the program's own folders.
  std::set<std::string> nomes;
  for (const auto& e : std::filesystem::directory_iterator(dir.caminho()))
    nomes.insert(e.path().filename().string());
  EXPECT_EQ(nomes, (std::set<std::string>{"estado", "logs", "tres.mp3", "tres.txt", "tres.wav"}));
  servidor.para();

  teste::ServidorFala segundo;
  segundo.defineResposta(textoDoAudio);
  auto pty = converte(dir.caminho(), segundo);
  ASSERT_TRUE(pty->espera(
      "A conversão anterior deste arquivo parou depois da parte 2. Deseja continuar de onde parou?", 60s));
  pty->escreve("s");
  ASSERT_TRUE(pty->espera("Continuando da parte 3"));
  ASSERT_TRUE(pty->espera("Todas as partes foram convertidas, e juntadas no arquivo:", 120s));
  ASSERT_TRUE(pty->espera(kContinua));
  pty->escreve("n");
  EXPECT_EQ(pty->aguardaFim(), 0);
  EXPECT_EQ(teste::leArquivo(dir / "tres.txt"), esperado);
  long long quadros = 0;
  for (const auto& p : segundo.pedidos()) quadros += p.quadros;
  EXPECT_LT(quadros, 41 * 16000);  // part 3 only: 40 s
  EXPECT_FALSE(teste::existe(dir / "tres (1).wav"));  // the WAV of the first run was used
}

// Nothing at the transcript's name is written over unless this program
// wrote it: a folder there means the next name before the service is asked,
// and notes saved under the name while the service works stay; the text
// goes to the next free name, which is the one said.
TEST_F(ProgramaCompleto, TextoNuncaOcupaONomeDeOutraCoisa) {
  for (bool durante : {false, true}) {
    SCOPED_TRACE(durante ? "arquivo criado durante a espera" : "pasta com o nome do texto");
    teste::DirTemp pasta;
    teste::escreveArquivo(pasta / "curta.wav", teste::leArquivo(*falas_ / "curta.wav"));
    if (!durante) {
      ASSERT_EQ(mkdir((pasta / "curta.txt").c_str(), 0755), 0);
    }
    teste::ServidorFala s;
    s.defineResposta([&](const teste::PedidoFala&) {
      if (durante) teste::escreveArquivo(pasta / "curta.txt", "minhas notas");
      return teste::RespostaFala::texto("bom dia a todos");
    });
    teste::Pty pty(FALATEXO_BIN, {}, pasta.caminho(),
                   {"FALATEXO_GOOGLE_SPEECH_URL=" + s.url(), "FALATEXO_GOOGLE_API_KEY=" + s.chave(),
                    "XDG_STATE_HOME=" + pasta / "estado"});
    ASSERT_TRUE(pty.espera(kPrompt));
    pty.escreve("curta.wav\r");
    ASSERT_TRUE(pty.espera("Português Brasil", 60s));
    pty.escreve("\r");
    ASSERT_TRUE(pty.espera("Arquivo de texto gerado:", 60s));
    ASSERT_TRUE(pty.espera("curta (1).txt"));
    ASSERT_TRUE(pty.espera(kContinua));
    pty.escreve("n");
    EXPECT_EQ(pty.aguardaFim(), 0);
    EXPECT_EQ(teste::leArquivo(pasta / "curta (1).txt"), "bom dia a todos");
    if (durante) {
      EXPECT_EQ(teste::leArquivo(pasta / "curta.txt"), "minhas notas");
    } else {
      EXPECT_TRUE(std::filesystem::is_directory(pasta / "curta.txt"));
    }
    EXPECT_EQ(s.numeroDePedidos(), 1u);
  }
}

// Without a state folder the program keeps working; it says why once.
TEST_F(ProgramaCompleto, SemPastaDeEstadoUmaLinhaNoLogEConversaoNormal) {
  teste::escreveArquivo(dir / "arquivo-comum", "não é pasta");
  teste::escreveArquivo(dir / "palestra.mp3", teste::leArquivo(*falas_ / "longa.mp3"));
  teste::Pty pty(FALATEXO_BIN, {}, dir.caminho(),
                 {"FALATEXO_GOOGLE_SPEECH_URL=" + servidor.url(),
                  "FALATEXO_GOOGLE_API_KEY=" + servidor.chave(),
                  "XDG_STATE_HOME=" + dir / "arquivo-comum/estado"});
  ASSERT_TRUE(pty.espera(kPrompt));
  pty.escreve("palestra.mp3\r");
  ASSERT_TRUE(pty.espera("Português Brasil", 60s));
  pty.escreve("\r");
  ASSERT_TRUE(pty.espera("Todas as partes foram convertidas, e juntadas no arquivo:", 120s));
  ASSERT_TRUE(pty.espera(kContinua));
  pty.escreve("n");
  EXPECT_EQ(pty.aguardaFim(), 0);
  EXPECT_FALSE(teste::leArquivo(dir / "palestra.txt").empty());
  std::string erros = teste::leArquivo(dir / "logs/stderr.txt");
  // Besides the billed time, which every conversion logs.
  EXPECT_EQ(std::count(erros.begin(), erros.end(), '\n') -
                (erros.find("Nenhum dispositivo de som") != std::string::npos ? 1 : 0) -
                (erros.find("Tempo de áudio cobrado pelo Google: ") != std::string::npos ? 1 : 0),
            1)
      << erros;
  EXPECT_NE(erros.find("Pasta de estado indisponível"), std::string::npos) << erros;
}

// What people bring: a voice note, a phone recording, a lossless file; each
// read by its content and sent whole.
TEST_F(ProgramaCompleto, GravacoesDeOutrosFormatosViramTexto) {
  struct Caso {
    std::string nome;
    std::vector<std::string> codificacao;
  };
  const std::vector<Caso> casos = {
      {"recado.ogg", {"-c:a", "libopus", "-b:a", "24k"}},
      {"gravador.m4a", {"-c:a", "aac", "-b:a", "64k"}},
      {"aula.flac", {"-c:a", "flac"}},
      {"musica.webm", {"-c:a", "libvorbis"}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    std::vector<std::string> comando = {"ffmpeg", "-v", "error", "-y", "-i", *falas_ / "curta.wav"};
    comando.insert(comando.end(), c.codificacao.begin(), c.codificacao.end());
    comando.push_back(dir / c.nome);
    ASSERT_EQ(teste::executa(comando), 0);
    servidor.defineTexto("texto de " + c.nome);
    teste::Pty pty = inicia();
    ASSERT_TRUE(pty.espera(kPrompt));
    pty.escreve(c.nome + "\r");
    ASSERT_TRUE(pty.espera("Português Brasil"));
    pty.escreve("\r");
    ASSERT_TRUE(pty.espera("Arquivo de texto gerado:", 60s));
    ASSERT_TRUE(pty.espera(kContinua));
    pty.escreve("n");
    EXPECT_EQ(pty.aguardaFim(), 0);
    const std::string texto = dir / (c.nome.substr(0, c.nome.rfind('.')) + ".txt");
    EXPECT_EQ(teste::leArquivo(texto), "texto de " + c.nome);
  }
  auto pedidos = servidor.pedidos();
  ASSERT_EQ(pedidos.size(), casos.size());
  const long long fala = audio::duracaoMs(*falas_ / "curta.wav");
  for (const auto& p : pedidos) EXPECT_NEAR(p.duracaoMs, fala, 120) << p.indice;
}

// A conversion that fails for a reason that is not the MP3 says that
// reason, after the usual message.
TEST_F(ProgramaCompleto, DiscoCheioDizACausa) {
  if (geteuid() != 0) GTEST_SKIP() << "montar um tmpfs pede root";
  const std::string pequeno = dir / "pequeno";
  ASSERT_EQ(mkdir(pequeno.c_str(), 0755), 0);
  if (teste::executa({"mount", "-t", "tmpfs", "-o", "size=200k", "tmpfs", pequeno}) != 0)
    GTEST_SKIP() << "não foi possível montar um tmpfs aqui";
  struct Desmonta {
    std::string p;
    ~Desmonta() { teste::executa({"umount", p}); }
  } desmonta{pequeno};
  ASSERT_LT(teste::leArquivo(*falas_ / "curta.mp3").size(), 150000u);
  teste::escreveArquivo(pequeno + "/aula.mp3", teste::leArquivo(*falas_ / "curta.mp3"));
  teste::Pty pty = inicia();
  ASSERT_TRUE(pty.espera(kPrompt));
  pty.escreve("pequeno/aula.mp3\r");
  // One message, the cause in it.
  ASSERT_TRUE(pty.espera("Não foi possível converter o arquivo para wav. ", 60s));
  ASSERT_TRUE(pty.espera("não há espaço livre no disco.\r\n"));
  ASSERT_TRUE(pty.espera(kContinua));
  pty.escreve("n");
  EXPECT_EQ(pty.aguardaFim(), 0);
  EXPECT_NE(teste::leArquivo(dir / "logs/stderr.txt").find("não há espaço livre no disco"), std::string::npos);
  EXPECT_FALSE(teste::existe(pequeno + "/aula.wav"));
}

}  // namespace

namespace {

// The same speech with a title of its own (an ID3v1 tag at the end, which
// decoders skip): another recording, as two lectures are.
std::string comEtiqueta(const std::string& mp3, const std::string& titulo) {
  std::string etiqueta = "TAG" + titulo;
  etiqueta.resize(128, '\0');
  return mp3 + etiqueta;
}

int vezes(const std::string& texto, const std::string& trecho) {
  int n = 0;
  for (std::size_t i = texto.find(trecho); i != std::string::npos; i = texto.find(trecho, i + 1)) ++n;
  return n;
}

// The files of a batch say no bill of their own: none between its first
// file and its summary.
bool semCobrancaEntre(const std::string& saida, const std::string& de, const std::string& ate) {
  const std::size_t inicio = saida.rfind(de), fim = saida.rfind(ate);
  return inicio != std::string::npos && fim != std::string::npos && inicio < fim &&
         saida.substr(inicio, fim - inicio).find("Tempo de áudio cobrado") == std::string::npos;
}

// Names on the command line, one of them missing, as one batch; then the
// whole folder from the list: what the program finished is skipped, and so
// is a transcript the user edited (said, never billed again on a guess), a
// file that is no audio is reported and the rest goes on; each batch ends
// with its summary and its bill, said once.
TEST_F(ProgramaCompleto, LotesPelaLinhaDeComandoEPelaPasta) {
  ASSERT_EQ(teste::executa({"ffmpeg", "-loglevel", "error", "-y", "-i", *falas_ / "curta.wav", "-c:a", "libopus",
                            dir / "AUDIO-2026-12-14-WA0001.opus"}),
            0);
  teste::escreveArquivo(dir / "Aula 1.mp3", teste::leArquivo(*falas_ / "curta.mp3"));
  servidor.defineTexto("bom dia a todos");
  teste::Pty pty(FALATEXO_BIN, {"audio-2026-12-14-wa0001.OPUS", "nada.wav", "--", "aula 1.MP3"}, dir.caminho(),
                 {"FALATEXO_GOOGLE_SPEECH_URL=" + servidor.url(), "FALATEXO_GOOGLE_API_KEY=" + servidor.chave(),
                  "XDG_STATE_HOME=" + dir / "estado"});
  ASSERT_TRUE(pty.espera("Selecione com as setas o idioma do áudio"));
  ASSERT_TRUE(pty.espera("Português Brasil"));
  pty.escreve("\r");
  ASSERT_TRUE(pty.espera("Arquivo 1 de 3: AUDIO-2026-12-14-WA0001.opus"));
  ASSERT_TRUE(pty.espera("Arquivo de texto gerado:"));
  ASSERT_TRUE(pty.espera("AUDIO-2026-12-14-WA0001.txt"));  // the voice note's own name
  ASSERT_TRUE(pty.espera("Arquivo 2 de 3: nada.wav"));
  ASSERT_TRUE(pty.espera("arquivo especificado não foi encontrado."));
  ASSERT_TRUE(pty.espera("Arquivo 3 de 3: Aula 1.mp3"));
  ASSERT_TRUE(pty.espera("Aula 1.txt"));
  ASSERT_TRUE(pty.espera("Arquivos convertidos: 2. Já convertidos antes: 0. Com erro: 1."));
  ASSERT_TRUE(pty.espera("Com erro: nada.wav"));
  ASSERT_TRUE(pty.espera("Tempo de áudio cobrado pelo Google: "));
  ASSERT_TRUE(pty.espera(kContinua));
  {
    const std::string saida = pty.saida();
    EXPECT_EQ(vezes(saida, "Selecione com as setas o idioma do áudio"), 1);
    EXPECT_EQ(vezes(saida, "Tempo de áudio cobrado pelo Google: "), 1);
    EXPECT_TRUE(semCobrancaEntre(saida, "Arquivo 1 de 3", "Arquivos convertidos: 2"));
  }
  EXPECT_EQ(teste::leArquivo(dir / "AUDIO-2026-12-14-WA0001.txt"), "bom dia a todos");
  EXPECT_EQ(teste::leArquivo(dir / "Aula 1.txt"), "bom dia a todos");

  // The user's notes make a transcript theirs; new recordings join the folder.
  teste::escreveArquivo(dir / "Aula 1.txt", "bom dia a todos\nminhas notas");
  teste::escreveArquivo(dir / "Aula 3.wav", "não é áudio");
  teste::escreveArquivo(dir / "Aula 10.mp3", comEtiqueta(teste::leArquivo(*falas_ / "curta.mp3"), "Aula 10"));
  pty.escreve("s");
  ASSERT_TRUE(pty.espera(kPrompt));
  pty.escreve("\t");
  ASSERT_TRUE(pty.espera("Todos os arquivos de áudio desta pasta"));
  pty.escreve("\x1b[F\r");  // End: the last entry
  ASSERT_TRUE(pty.espera("Selecione com as setas o idioma do áudio"));
  ASSERT_TRUE(pty.espera("Português Brasil"));
  pty.escreve("\r");
  ASSERT_TRUE(pty.espera("Arquivo 1 de 4: AUDIO-2026-12-14-WA0001.opus"));
  ASSERT_TRUE(pty.espera("Já convertido."));
  ASSERT_TRUE(pty.espera("Arquivo 2 de 4: Aula 1.mp3"));
  ASSERT_TRUE(pty.espera("O texto deste arquivo foi alterado depois da conversão; para convertê-lo de novo, "
                         "converta só esse arquivo, pelo nome."));
  ASSERT_TRUE(pty.espera("Arquivo 3 de 4: Aula 3.wav"));
  // One message, its cause said once; the failure's code name is for the log only.
  ASSERT_TRUE(pty.espera("Não foi possível ler o arquivo de áudio. O arquivo "));
  ASSERT_TRUE(pty.espera("Aula 3.wav não é uma gravação de áudio reconhecida.\r\nArquivo 4 de 4: "));
  ASSERT_TRUE(pty.espera("Aula 10.mp3"));
  ASSERT_TRUE(pty.espera("Aula 10.txt"));
  ASSERT_TRUE(pty.espera("Arquivos convertidos: 1. Já convertidos antes: 2. Com erro: 1."));
  ASSERT_TRUE(pty.espera("Com erro: Aula 3.wav"));
  ASSERT_TRUE(pty.espera("Tempo de áudio cobrado pelo Google: "));
  ASSERT_TRUE(pty.espera(kContinua));
  EXPECT_TRUE(semCobrancaEntre(pty.saida(), "Arquivo 1 de 4", "Arquivos convertidos: 1"));
  {
    // A skipped recording is named once, in its "Arquivo K de N" line.
    const std::string saida = pty.saida();
    const std::size_t de = saida.rfind("Arquivo 1 de 4: "), ate = saida.rfind("Arquivo 2 de 4: ");
    ASSERT_LT(de, ate);
    EXPECT_EQ(vezes(saida.substr(de, ate - de), "AUDIO-2026-12-14-WA0001.opus"), 1);
  }
  EXPECT_EQ(pty.saida().find("ErroDe"), std::string::npos);
  EXPECT_NE(teste::leArquivo(dir / "logs/stderr.txt").find("ErroDeAudio"), std::string::npos);
  pty.escreve("n");
  EXPECT_EQ(pty.aguardaFim(), 0);

  EXPECT_EQ(servidor.pedidos().size(), 3u);
  EXPECT_EQ(teste::leArquivo(dir / "Aula 1.txt"), "bom dia a todos\nminhas notas");
  EXPECT_FALSE(teste::existe(dir / "Aula 1 (1).txt"));
  EXPECT_EQ(teste::leArquivo(dir / "Aula 10.txt"), "bom dia a todos");
  EXPECT_FALSE(teste::existe(dir / "Aula 3.txt"));
}

// Esc while a file of a folder waits on the service gives up that file and
// the rest; the summary still comes.
TEST_F(ProgramaCompleto, EscNoMeioDaPastaCancelaORestoEDizOResumo) {
  ASSERT_EQ(mkdir((dir / "aulas").c_str(), 0755), 0);
  for (const char* nome : {"a1", "a2", "a3"})
    teste::escreveArquivo(dir / ("aulas/" + std::string(nome) + ".mp3"),
                          comEtiqueta(teste::leArquivo(*falas_ / "curta.mp3"), nome));
  servidor.defineResposta([](const teste::PedidoFala& p) {
    return p.indice == 0 ? teste::RespostaFala::texto("um")
                         : teste::RespostaFala::texto("dois").comAtraso(std::chrono::seconds(60));
  });
  teste::Pty pty(FALATEXO_BIN, {"AULAS"}, dir.caminho(),  // a folder matched in any case
                 {"FALATEXO_GOOGLE_SPEECH_URL=" + servidor.url(), "FALATEXO_GOOGLE_API_KEY=" + servidor.chave(),
                  "XDG_STATE_HOME=" + dir / "estado"});
  ASSERT_TRUE(pty.espera("Português Brasil"));
  pty.escreve("\r");
  ASSERT_TRUE(pty.espera("Arquivo 1 de 3: aulas/a1.mp3"));
  ASSERT_TRUE(pty.espera("Arquivo de texto gerado:"));
  ASSERT_TRUE(pty.espera("Arquivo 2 de 3: aulas/a2.mp3"));
  ASSERT_TRUE(pty.espera("Áudio carregado com sucesso, tentando reconhecer voz"));
  pty.escreve("\x1b");
  ASSERT_TRUE(pty.espera("Conversão cancelada."));
  ASSERT_TRUE(pty.espera("Arquivos convertidos: 1. Já convertidos antes: 0. Com erro: 0. Cancelados: 1."));
  ASSERT_TRUE(pty.espera(kContinua));
  EXPECT_EQ(pty.saida().find("Arquivo 3 de 3"), std::string::npos);
  EXPECT_EQ(pty.saida().find("Com erro: a"), std::string::npos);
  pty.escreve("n");
  EXPECT_EQ(pty.aguardaFim(), 0);
  EXPECT_EQ(teste::leArquivo(dir / "aulas/a1.txt"), "um");
  EXPECT_FALSE(teste::existe(dir / "aulas/a2.txt"));
  EXPECT_FALSE(teste::existe(dir / "aulas/a3.txt"));
}

// Two windows batching one folder at once: each recording converted once,
// and neither summary calls what the other window converted an error.
TEST_F(ProgramaCompleto, DuasJanelasNaMesmaPasta) {
  ASSERT_EQ(mkdir((dir / "aulas").c_str(), 0755), 0);
  const std::vector<std::string> nomes = {"a1", "a2", "a3", "a4"};
  for (const std::string& nome : nomes)
    teste::escreveArquivo(dir / ("aulas/" + nome + ".mp3"), comEtiqueta(teste::leArquivo(*falas_ / "curta.mp3"), nome));
  // Slow enough for the two windows to meet on every recording.
  servidor.defineResposta(
      [](const teste::PedidoFala&) { return teste::RespostaFala::texto("bom dia").comAtraso(std::chrono::milliseconds(1500)); });
  auto janela = [&] {
    return std::make_unique<teste::Pty>(
        FALATEXO_BIN, std::vector<std::string>{"aulas"}, dir.caminho(),
        std::vector<std::string>{"FALATEXO_GOOGLE_SPEECH_URL=" + servidor.url(),
                                 "FALATEXO_GOOGLE_API_KEY=" + servidor.chave(), "XDG_STATE_HOME=" + dir / "estado"});
  };
  auto primeira = janela(), segunda = janela();
  for (auto* pty : {primeira.get(), segunda.get()}) {
    ASSERT_TRUE(pty->espera("Português Brasil"));
    pty->escreve("\r");
  }
  int convertidos = 0;
  for (auto* pty : {primeira.get(), segunda.get()}) {
    ASSERT_TRUE(pty->espera(kContinua, 60s));
    const std::string saida = pty->saida();
    const std::size_t resumo = saida.rfind("Arquivos convertidos: ");
    ASSERT_NE(resumo, std::string::npos);
    convertidos += std::stoi(saida.substr(resumo + 22));
    const std::string linha = saida.substr(resumo, saida.find('\n', resumo) - resumo);
    EXPECT_NE(linha.find("Com erro: 0."), std::string::npos) << linha;
    pty->escreve("n");
    EXPECT_EQ(pty->aguardaFim(), 0);
  }
  EXPECT_EQ(convertidos, 4);
  EXPECT_EQ(servidor.numeroDePedidos(), 4u);
  for (const std::string& nome : nomes) {
    EXPECT_EQ(teste::leArquivo(dir / ("aulas/" + nome + ".txt")), "bom dia") << nome;
    EXPECT_FALSE(teste::existe(dir / ("aulas/" + nome + " (1).txt"))) << nome;
  }
}

// A damaged record is set aside, said once, and a fresh one is started:
// never a reason to stop.
TEST_F(ProgramaCompleto, RegistrosDanificadosSaoGuardadosAParte) {
  const std::string pasta = dir / "estado/falatexo";
  ASSERT_TRUE(std::filesystem::create_directories(pasta));
  std::string lixo(8192, '\0');
  for (std::size_t i = 0; i < lixo.size(); ++i) lixo[i] = static_cast<char>(i * 7919 % 251);
  teste::escreveArquivo(pasta + "/registros.sqlite", lixo);
  teste::escreveArquivo(dir / "curta.wav", teste::leArquivo(*falas_ / "curta.wav"));
  const std::string frase =
      "Os registros do Falatexo estavam danificados e foram guardados à parte; um registro novo foi começado.";
  teste::Pty pty(FALATEXO_BIN, {}, dir.caminho(),
                 {"FALATEXO_GOOGLE_SPEECH_URL=" + servidor.url(), "FALATEXO_GOOGLE_API_KEY=" + servidor.chave(),
                  "XDG_STATE_HOME=" + dir / "estado"});
  ASSERT_TRUE(pty.espera(frase));
  ASSERT_TRUE(pty.espera(kPrompt));
  pty.escreve("curta.wav\r");
  ASSERT_TRUE(pty.espera("Português Brasil", 60s));
  pty.escreve("\r");
  ASSERT_TRUE(pty.espera("Arquivo de texto gerado:", 60s));
  ASSERT_TRUE(pty.espera(kContinua));
  pty.escreve("n");
  EXPECT_EQ(pty.aguardaFim(), 0);
  EXPECT_EQ(vezes(pty.saida(), frase), 1);

  std::vector<std::string> aParte;
  for (const auto& e : std::filesystem::directory_iterator(pasta))
    if (e.path().filename().string().rfind("registros.sqlite.danificado-", 0) == 0) aParte.push_back(e.path());
  ASSERT_EQ(aParte.size(), 1u);
  EXPECT_EQ(teste::leArquivo(aParte[0]), lixo);
  // The fresh record holds what was converted since.
  EXPECT_EQ(teste::nosRegistros(dir / "estado", "SELECT terminado FROM arquivos WHERE caminho = ?", {dir / "curta.txt"}),
            std::vector<std::string>{"1"});
}

}  // namespace
