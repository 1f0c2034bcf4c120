// The speech back-ends against real servers: the whole program under a
// pseudo-terminal with a speech-dispatcher server of the test's own, and an
// ALSA device that keeps in a file whatever the program plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console/voz.h"
#include "console/voz_espeak.h"
#include "support/ambiente.h"
#include "support/fixtures.h"
#include "support/pty.h"
#include "support/pulseaudio.h"
#include "support/servidor_fala.h"
#include "support/speech_dispatcher.h"

namespace {

using namespace std::chrono_literals;
using teste::MensagemFalada;
using teste::ServidorSpeechDispatcher;

const std::string kPrompt = "Informe o nome do arquivo de áudio a converter para texto";
// A key set: the start goes straight from the greeting to the name prompt.
const std::string kComChave = "FALATEXO_GOOGLE_API_KEY=chave-de-teste";

std::vector<std::string> linhasDe(const std::string& texto) {
  std::vector<std::string> v;
  std::size_t inicio = 0;
  for (std::size_t fim; (fim = texto.find('\n', inicio)) != std::string::npos; inicio = fim + 1)
    v.push_back(texto.substr(inicio, fim - inicio));
  if (inicio < texto.size()) v.push_back(texto.substr(inicio));
  return v;
}

std::vector<std::string> textos(const ServidorSpeechDispatcher& s) {
  std::vector<std::string> v;
  for (const auto& m : s.mensagens()) v.push_back(m.texto);
  return v;
}

// A speech-dispatcher voice on the server at `endereco`, its espeak-ng
// fallback into `reserva` (the real sound output when none); why it could
// not be made in `erro`.
std::unique_ptr<_zuvo::Voz> vozEm(const std::string& endereco, std::string& erro,
                                  std::unique_ptr<_zuvo::SaidaDeSom> reserva = nullptr) {
  ::setenv("SPEECHD_ADDRESS", endereco.c_str(), 1);
  auto voz = _zuvo::criaVozSpeechDispatcher({}, erro, std::move(reserva));
  ::unsetenv("SPEECHD_ADDRESS");
  return voz;
}

// Where the speech-dispatcher server of a case listens.
enum class Servidor { Nenhum, NoEndereco, NoLugarPadrao };

struct CasoDeFala {
  const char* origem;
  const char* fala;
  Servidor servidor;
  bool enderecoSemServidor;  // SPEECHD_ADDRESS names a socket nobody listens on
  bool falaPeloServidor;
  bool falaPeloEspeak;
  int linhasDeLog;
};

class EscolhaDaFala : public testing::TestWithParam<CasoDeFala> {};

TEST_P(EscolhaDaFala, FalaPorOndeOsAjustesMandam) {
  const auto& c = GetParam();
  teste::DirTemp trabalho, execucao;
  teste::SomEmArquivo som;
  std::vector<std::string> env = som.ambiente();
  env.push_back(std::string("FALATEXO_FALA=") + c.fala);
  env.push_back("XDG_RUNTIME_DIR=" + execucao.caminho());
  ServidorSpeechDispatcher::Opcoes opcoes;
  if (c.servidor == Servidor::NoLugarPadrao)
    opcoes.socket = execucao / "speech-dispatcher/speechd.sock";
  std::unique_ptr<ServidorSpeechDispatcher> servidor;
  if (c.servidor != Servidor::Nenhum) servidor = std::make_unique<ServidorSpeechDispatcher>(opcoes);
  if (c.servidor == Servidor::NoEndereco) env.push_back("SPEECHD_ADDRESS=" + servidor->endereco());
  if (c.enderecoSemServidor)
    env.push_back("SPEECHD_ADDRESS=unix_socket:" + (trabalho / "ninguem.sock"));

  env.push_back(kComChave);
  teste::Pty pty(FALATEXO_BIN, {}, trabalho.caminho(), env);
  ASSERT_TRUE(pty.espera(kPrompt)) << c.origem << "\n" << pty.saida();
  if (c.falaPeloServidor) {
    // Enter is typed only once the prompt is with the server, or it would
    // silence the prompt before it was sent.
    ASSERT_TRUE(servidor->esperaTexto(kPrompt)) << c.origem;
  }
  pty.escreve("\r");
  ASSERT_EQ(pty.aguardaFim(), 0) << c.origem << "\n" << pty.saida();

  if (servidor) {
    if (c.falaPeloServidor) {
      const auto t = textos(*servidor);
      // The banner (one piece per sentence), the version spelled one
      // character at a time, the prompt; all in Brazilian Portuguese.
      const std::vector<std::string> esperado = {
          "Falatexo, programa para converter áudio em texto.", "\nVersão", "2", ".", "1", kPrompt};
      EXPECT_EQ(t, esperado) << c.origem;
      for (const auto& m : servidor->mensagens()) EXPECT_EQ(m.lingua, "pt-br") << m.texto;
    } else {
      EXPECT_TRUE(servidor->mensagens().empty()) << c.origem;
    }
  }
  if (c.falaPeloEspeak) {
    EXPECT_GT(som.bytes(), 22050 * 2) << c.origem << ": at least a second of speech";
  } else {
    EXPECT_FALSE(som.aberto()) << c.origem << ": no sound stream may be opened";
  }
  const auto log = linhasDe(teste::leArquivo(trabalho / "logs/stderr.txt"));
  EXPECT_EQ(static_cast<int>(log.size()), c.linhasDeLog) << c.origem << "\n"
                                                         << teste::leArquivo(trabalho / "logs/stderr.txt");
  if (c.linhasDeLog == 1) {
    EXPECT_NE(log[0].find("speech-dispatcher"), std::string::npos) << log[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fala, EscolhaDaFala,
    testing::Values(
        CasoDeFala{"speech-dispatcher at SPEECHD_ADDRESS", "speech-dispatcher", Servidor::NoEndereco,
                false, true, false, 0},
        CasoDeFala{"automatic, with the user's server running", "automatica",
                Servidor::NoLugarPadrao, false, true, false, 0},
        CasoDeFala{"automatic, with no server", "automatica", Servidor::Nenhum, false, false, true, 0},
        CasoDeFala{"speech-dispatcher asked for, nobody at the address", "speech-dispatcher",
                Servidor::Nenhum, true, false, true, 1},
        CasoDeFala{"espeak-ng, with a server running all the same", "espeak-ng",
                Servidor::NoEndereco, false, false, true, 0},
        CasoDeFala{"no speech at all", "nenhuma", Servidor::NoEndereco, false, false, false, 0}));

struct AjustesNoServidor {
  const char* origem;
  std::vector<std::string> ambiente;
  std::string voz, velocidade, volume;
  std::string log = "";
};

class AjustesDaFala : public testing::TestWithParam<AjustesNoServidor> {};

// The user's server says rate 30, volume -10 and a female voice; the
// program keeps them unless its own settings name others.
TEST_P(AjustesDaFala, ChegamAoServidor) {
  const auto& c = GetParam();
  ServidorSpeechDispatcher servidor(
      {{"DefaultRate 30", "DefaultVolume -10", "DefaultVoiceType \"FEMALE1\""}, "", "", ""});
  teste::DirTemp trabalho;
  teste::SomEmArquivo som;
  std::vector<std::string> env = som.ambiente();
  env.push_back("FALATEXO_FALA=speech-dispatcher");
  env.push_back("SPEECHD_ADDRESS=" + servidor.endereco());
  env.insert(env.end(), c.ambiente.begin(), c.ambiente.end());
  env.push_back(kComChave);
  teste::Pty pty(FALATEXO_BIN, {}, trabalho.caminho(), env);
  ASSERT_TRUE(servidor.esperaTexto(kPrompt)) << c.origem << "\n" << pty.saida();
  pty.escreve("\r");
  ASSERT_EQ(pty.aguardaFim(), 0) << c.origem;
  const auto mensagens = servidor.mensagens();
  ASSERT_FALSE(mensagens.empty());
  for (const auto& m : mensagens) {
    EXPECT_EQ(m.voz, c.voz) << c.origem << ": " << m.texto;
    EXPECT_EQ(m.velocidade, c.velocidade) << c.origem << ": " << m.texto;
    EXPECT_EQ(m.volume, c.volume) << c.origem << ": " << m.texto;
    EXPECT_EQ(m.lingua, "pt-br") << c.origem << ": " << m.texto;
  }
  EXPECT_EQ(teste::leArquivo(trabalho / "logs/stderr.txt"), c.log) << c.origem;
}

INSTANTIATE_TEST_SUITE_P(
    Fala, AjustesDaFala,
    testing::Values(
        AjustesNoServidor{"nothing set: the user's own", {}, "Leticia", "30", "-10"},
        AjustesNoServidor{"rate, volume and voice set",
                          {"FALATEXO_VELOCIDADE=350", "FALATEXO_VOLUME=30", "FALATEXO_VOZ=ptbr-teste"},
                          "ptbr-teste", "54", "-40"},
        AjustesNoServidor{"the slowest rate", {"FALATEXO_VELOCIDADE=80"}, "Leticia", "-100", "-10"},
        // The same line as espeak-ng gives, and the server's own voice.
        AjustesNoServidor{"a voice the server does not have",
                          {"FALATEXO_VOZ=voz-que-nao-existe"}, "Leticia", "30", "-10",
                          "Voz \"voz-que-nao-existe\" não encontrada no speech-dispatcher; usando a "
                          "voz pt-br.\n"}));

TEST(Fala, UmaTeclaCancelaAMensagemEmCurso) {
  // The prompt takes two minutes to speak: only a cancel lets the program
  // read the key and end.
  ServidorSpeechDispatcher servidor({{}, "Informe", "", ""});
  teste::DirTemp trabalho;
  teste::SomEmArquivo som;
  std::vector<std::string> env = som.ambiente();
  env.push_back("FALATEXO_FALA=speech-dispatcher");
  env.push_back("SPEECHD_ADDRESS=" + servidor.endereco());
  env.push_back(kComChave);
  teste::Pty pty(FALATEXO_BIN, {}, trabalho.caminho(), env);
  ASSERT_TRUE(servidor.esperaTexto(kPrompt)) << pty.saida();
  pty.escreve("\r");
  EXPECT_EQ(pty.aguardaFim(60s), 0) << pty.saida();
  EXPECT_EQ(teste::leArquivo(trabalho / "logs/stderr.txt"), "");
}

// A name completed with Tab is heard with its symbols named, so it can be
// typed from what is heard; in the list, where nothing is typed, names are
// read as text; the screen shows them as they are, and sentences read as
// sentences.
TEST(Fala, NomesSaoOuvidosComOsSimbolos) {
  ServidorSpeechDispatcher servidor;
  teste::DirTemp trabalho;
  teste::criaWav(trabalho / "aula_10.wav", 300);
  teste::criaWav(trabalho / "aula_2.wav", 300);
  teste::SomEmArquivo som;
  std::vector<std::string> env = som.ambiente();
  env.push_back("FALATEXO_FALA=speech-dispatcher");
  env.push_back("SPEECHD_ADDRESS=" + servidor.endereco());
  env.push_back("XDG_STATE_HOME=" + trabalho / "estado");
  // A message that is exactly `texto` (a key typed meanwhile would cut the next one short).
  auto ditoExato = [&servidor](const std::string& texto) {
    for (int i = 0; i < 400; ++i) {
      const std::vector<std::string> ditos = textos(servidor);
      if (std::find(ditos.begin(), ditos.end(), texto) != ditos.end()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  };
  env.push_back(kComChave);
  teste::Pty pty(FALATEXO_BIN, {}, trabalho.caminho(), env);
  ASSERT_TRUE(servidor.esperaTexto(kPrompt)) << pty.saida();
  ASSERT_TRUE(pty.espera(kPrompt));
  pty.escreve("\t");
  ASSERT_TRUE(ditoExato("aula_2, 1 de 3")) << pty.saida();
  pty.escreve("\x1b");
  ASSERT_TRUE(pty.espera(kPrompt));
  pty.escreve("A\t");
  ASSERT_TRUE(servidor.esperaTexto("2 arquivos começam assim: 2 ponto wav, 10 ponto wav")) << pty.saida();
  ASSERT_TRUE(pty.espera("2 arquivos começam assim: aula_2.wav, aula_10.wav"));
  pty.escreve("1\t");
  ASSERT_TRUE(ditoExato("aula sublinhado 10 ponto wav")) << pty.saida();
  ASSERT_TRUE(pty.espera("aula_10.wav"));
  pty.escreve("\r");
  ASSERT_TRUE(servidor.esperaTexto("Selecione com as setas o idioma do áudio")) << pty.saida();
  pty.escreve("\x1b");
  ASSERT_TRUE(servidor.esperaTexto("Deseja converter outro arquivo de áudio?")) << pty.saida();
  pty.escreve("n");
  EXPECT_EQ(pty.aguardaFim(), 0);
  EXPECT_EQ(teste::leArquivo(trabalho / "logs/stderr.txt"), "");
  // Sentences read as sentences.
  for (const std::string& dito : {kPrompt, std::string("Selecione com as setas o idioma do áudio")})
    EXPECT_TRUE(ditoExato(dito)) << dito;
}

using Quebra = teste::ServidorDeFalaQuebrado::Modo;

struct FalaQueFalha {
  const char* origem;
  const char* fala;
  std::optional<Quebra> servidor;  // a stand-in at SPEECHD_ADDRESS
  bool espeakSemDados;             // espeak-ng's data folder is empty
  std::vector<std::string> log;    // the start of each line in logs/stderr.txt
};

const std::string kTroca = "O speech-dispatcher parou de responder; a fala continua com a voz do espeak-ng.";
const std::string kInicio = "Não foi possível falar pelo speech-dispatcher; a fala segue com a voz do espeak-ng.";
const std::string kSemServidor = "Não foi possível falar pelo speech-dispatcher (";

class FalhaDaFala : public testing::TestWithParam<FalaQueFalha> {};

// Whatever the speech layer meets, the prompt comes and the program works:
// a server that is silent, stalls, never begins or never ends a message, or
// is something else costs a log line with the reason and speech through
// espeak-ng, the switch shown once; espeak-ng unable to start leaves the
// program in text, saying why on the screen and in the log.
TEST_P(FalhaDaFala, OProgramaChegaAoPromptEFunciona) {
  const auto& c = GetParam();
  teste::DirTemp trabalho, dados;
  teste::SomEmArquivo som;
  std::vector<std::string> env = som.ambiente();
  env.push_back(std::string("FALATEXO_FALA=") + c.fala);
  std::unique_ptr<teste::ServidorDeFalaQuebrado> servidor;
  if (c.servidor) {
    servidor = std::make_unique<teste::ServidorDeFalaQuebrado>(*c.servidor);
    env.push_back("SPEECHD_ADDRESS=" + servidor->endereco());
  }
  if (c.espeakSemDados) {
    std::filesystem::create_directories(dados / "espeak-ng-data");
    env.push_back("ESPEAK_DATA_PATH=" + dados.caminho());
  }
  env.push_back(kComChave);
  teste::Pty pty(FALATEXO_BIN, {}, trabalho.caminho(), env);
  // Generous: a server that never begins costs about 2 s, one that never
  // ends (and reports no marks) twice the greeting's speaking time and 5 s
  // (about 11 s here); it used to be 47 s.
  ASSERT_TRUE(pty.espera(kPrompt, 15s)) << c.origem << "\n" << pty.saida();
  pty.escreve("nada.wav\r");
  ASSERT_TRUE(pty.espera("arquivo especificado não foi encontrado.")) << c.origem;
  ASSERT_TRUE(pty.espera(kPrompt)) << c.origem;
  pty.escreve("\r");
  ASSERT_EQ(pty.aguardaFim(30s), 0) << c.origem << "\n" << pty.saida();

  const std::string registro = teste::leArquivo(trabalho / "logs/stderr.txt");
  const auto log = linhasDe(registro);
  ASSERT_EQ(log.size(), c.log.size()) << c.origem << "\n" << registro;
  for (std::size_t i = 0; i < log.size(); ++i)
    EXPECT_EQ(log[i].rfind(c.log[i], 0), 0u) << c.origem << "\n" << log[i];
  if (c.espeakSemDados) {
    // Shown once, as logged.
    const std::string aviso = log.back();
    const std::string tela = pty.saida();
    const auto primeira = tela.find(aviso);
    EXPECT_NE(primeira, std::string::npos) << c.origem << "\n" << tela;
    EXPECT_EQ(tela.find(aviso, primeira + 1), std::string::npos) << c.origem;
    EXPECT_NE(aviso.find("espeak-ng"), std::string::npos) << aviso;
    EXPECT_NE(aviso.find("; as mensagens ficam só em texto."), std::string::npos) << aviso;
  } else {
    EXPECT_GT(som.bytes(), 22050 * 2) << c.origem << ": espeak-ng speaks in the server's place";
  }
  // The switch is shown once, where a voice took over; a server that never
  // worked is told as such.
  const std::string tela = pty.saida();
  const std::string& aviso = !c.log.empty() && c.log[0].rfind(kSemServidor, 0) == 0 ? kInicio : kTroca;
  const auto troca = tela.find(aviso);
  if (c.servidor && !c.espeakSemDados) {
    EXPECT_NE(troca, std::string::npos) << c.origem << "\n" << tela;
    EXPECT_EQ(tela.find(aviso, troca + 1), std::string::npos) << c.origem;
  } else {
    EXPECT_EQ(troca, std::string::npos) << c.origem;
  }
}

const std::string kServidorParou = "O speech-dispatcher parou de responder (";
const std::string kSemEspeak = "Não foi possível falar (não foi possível iniciar o espeak-ng";

INSTANTIATE_TEST_SUITE_P(
    Fala, FalhaDaFala,
    testing::Values(
        FalaQueFalha{"a server that never answers", "speech-dispatcher", Quebra::Calado, false,
                     {kSemServidor + "o servidor não respondeu); a fala segue pelo espeak-ng."}},
        FalaQueFalha{"a server that stalls after set-up", "automatica", Quebra::ParaAposInicio,
                     false, {kServidorParou + "o servidor não respondeu); a fala continua com a voz do espeak-ng."}},
        FalaQueFalha{"a server that queues messages and never begins them", "speech-dispatcher",
                     Quebra::NaoComeca, false, {kServidorParou + "o servidor não começou a mensagem em 2 segundos)"}},
        FalaQueFalha{"a server that begins messages and never ends them", "speech-dispatcher",
                     Quebra::NaoTermina, false,
                     {kServidorParou + "o servidor não terminou a mensagem no tempo de falá-la)"}},
        FalaQueFalha{"another service at the address", "speech-dispatcher", Quebra::Estranho, false,
                     {kSemServidor + "resposta que não é do speech-dispatcher); a fala segue pelo "
                                     "espeak-ng."}},
        FalaQueFalha{"espeak-ng with no data", "espeak-ng", std::nullopt, true, {kSemEspeak}},
        FalaQueFalha{"espeak-ng with no data, after a server that stalls", "speech-dispatcher",
                     Quebra::ParaAposInicio, true, {kServidorParou, kSemEspeak}}));

// Without a key the start offers to take one; "n" goes on to the name
// prompt, and the report of a missing key ends with that offer again.
const std::string kOfertaDaChave = "Deseja digitar a chave agora? Tecle s para sim ou n para não.";

// The case: "n" pressed to silence the long report of a missing
// key must neither answer the question after it nor silence it.
TEST(Fala, TeclaQueCortaUmRelatoNaoRespondeAPerguntaSeguinte) {
  // The report names the key; speaking it takes two minutes unless cancelled.
  ServidorSpeechDispatcher servidor({{}, "chave", "", ""});
  teste::DirTemp trabalho;
  teste::criaWav(trabalho / "aula.wav", 500);
  teste::SomEmArquivo som;
  std::vector<std::string> env = som.ambiente();
  env.push_back("FALATEXO_FALA=speech-dispatcher");
  env.push_back("SPEECHD_ADDRESS=" + servidor.endereco());
  env.push_back("FALATEXO_GOOGLE_API_KEY=");
  teste::Pty pty(FALATEXO_BIN, {}, trabalho.caminho(), env);
  // The offer names the key too: "n" once it is being spoken, as for the report.
  ASSERT_TRUE(servidor.esperaTexto("O Falatexo precisa de uma chave")) << pty.saida();
  pty.escreve("n");
  ASSERT_TRUE(servidor.esperaTexto(kPrompt)) << pty.saida();
  pty.escreve("aula.wav\r");
  ASSERT_TRUE(servidor.esperaTexto("Selecione com as setas o idioma do áudio")) << pty.saida();
  pty.escreve("\r");
  ASSERT_TRUE(servidor.esperaTexto("Nenhuma chave")) << pty.saida();
  pty.escreve("n");
  const std::string pergunta = kOfertaDaChave;
  // Spoken (its first sentence names the key, so it is long), so not cut by the key...
  ASSERT_TRUE(servidor.esperaTexto("Deseja digitar a chave agora?")) << pty.saida();
  // ...and still waiting for its answer: another key is what answers it.
  pty.escreve("x");
  ASSERT_TRUE(pty.espera("Opção inválida.")) << pty.saida();
  ASSERT_TRUE(servidor.esperaTexto("Opção inválida."));
  ASSERT_TRUE(pty.espera(pergunta));
  pty.escreve("n");
  ASSERT_TRUE(pty.espera("Deseja converter outro arquivo de áudio?"));
  pty.escreve("n");
  EXPECT_EQ(pty.aguardaFim(), 0) << pty.saida();
}

// The same with espeak-ng playing into a real PulseAudio: the question
// after the cut report is heard, and the key did not answer it.
TEST(Fala, TeclaQueCortaUmRelatoNaoCalaAPerguntaNoEspeakNg) {
  teste::ServidorPulseAudio som;
  teste::DirTemp trabalho;
  teste::criaWav(trabalho / "aula.wav", 500);
  teste::Pty pty(FALATEXO_BIN, {}, trabalho.caminho(),
                 {"FALATEXO_FALA=espeak-ng", "PULSE_SERVER=" + som.endereco(),
                  "FALATEXO_GOOGLE_API_KEY="});
  ASSERT_TRUE(pty.espera(kOfertaDaChave)) << pty.saida();
  pty.escreve("n");
  ASSERT_TRUE(pty.espera(kPrompt)) << pty.saida();
  pty.escreve("aula.wav\r");
  ASSERT_TRUE(pty.espera("Selecione com as setas o idioma do áudio")) << pty.saida();
  pty.escreve("\r");
  // Shown, then spoken for many seconds.
  ASSERT_TRUE(pty.espera("Nenhuma chave")) << pty.saida();
  pty.escreve("n");
  const std::string pergunta = kOfertaDaChave;
  ASSERT_TRUE(pty.espera(pergunta)) << pty.saida();
  som.comecaAGravar(22050);
  std::this_thread::sleep_for(3s);
  const std::vector<int16_t> ouvido = som.terminaDeGravar();
  long altas = 0;
  for (int16_t a : ouvido) altas += std::abs(static_cast<int>(a)) > 1000;
  // A question cut at once leaves the sink silent.
  EXPECT_GT(altas, 5000) << ouvido.size() << " samples recorded";
  pty.escreve("x");
  ASSERT_TRUE(pty.espera("Opção inválida.")) << pty.saida();
  ASSERT_TRUE(pty.espera(pergunta));
  pty.escreve("n");
  ASSERT_TRUE(pty.espera("Deseja converter outro arquivo de áudio?"));
  pty.escreve("n");
  EXPECT_EQ(pty.aguardaFim(), 0) << pty.saida();
}

struct TiqueNaEspera {
  const char* fala;
  bool som;
};

class Tique : public testing::TestWithParam<TiqueNaEspera> {};

// The tick of a long wait goes through the program's own sound, whatever
// speaks; with no speech there is no sound at all.
TEST_P(Tique, SoaPelaSaidaDoProgramaENuncaComNenhuma) {
  const auto& c = GetParam();
  teste::DirTemp execucao;
  ServidorSpeechDispatcher servidor({{}, "", execucao / "speech-dispatcher/speechd.sock", ""});
  teste::SomEmArquivo som;
  std::vector<std::string> env = som.ambiente();
  env.push_back(std::string("FALATEXO_FALA=") + c.fala);
  env.push_back("XDG_RUNTIME_DIR=" + execucao.caminho());
  teste::Pty pty(std::string(TEST_PROGRAMS_DIR) + "/console_cenarios", {"sondagem"}, ".", env);
  ASSERT_TRUE(pty.espera("VAZIO")) << c.fala << "\n" << pty.saida();
  pty.escreve("\x1b");  // Esc: the wait's "give up"
  ASSERT_TRUE(pty.espera("TECLA[1B]")) << c.fala;
  pty.escreve("q");
  ASSERT_EQ(pty.aguardaFim(), 0) << c.fala << "\n" << pty.saida();
  if (c.som) {
    // Two ticks, 4 ms each at 22050 Hz, and silence in front at most.
    EXPECT_GE(som.bytes(), 2 * 88 * 2) << c.fala;
    int pico = 0;
    for (int16_t a : som.amostras()) pico = std::max(pico, std::abs(static_cast<int>(a)));
    // A soft tick, not the click of a finished part.
    EXPECT_GT(pico, 1000) << c.fala;
    EXPECT_LT(pico, 8000) << c.fala;
  } else {
    EXPECT_FALSE(som.aberto()) << c.fala;
  }
  EXPECT_TRUE(servidor.mensagens().empty()) << c.fala << ": a tick is no message";
  // Standard error is the terminal here: a back-end that failed would say so.
  EXPECT_EQ(pty.saida().find("speech-dispatcher"), std::string::npos) << pty.saida();
}

INSTANTIATE_TEST_SUITE_P(Fala, Tique,
                         testing::Values(TiqueNaEspera{"espeak-ng", true},
                                         TiqueNaEspera{"speech-dispatcher", true},
                                         TiqueNaEspera{"nenhuma", false}));

// A sink that keeps what reaches it: here, what espeak-ng says in the
// server's place.
class SaidaGravada : public _zuvo::SaidaDeSom {
 public:
  explicit SaidaGravada(std::vector<int16_t>& destino) : destino_(destino) {}
  void toca(const int16_t* a, std::size_t n) override { destino_.insert(destino_.end(), a, a + n); }
  void esvazia() override {}
  void descarta() override {}

 private:
  std::vector<int16_t>& destino_;
};

// What espeak-ng says in place of a server left in the middle of a
// message: the switch, then the rest of the message, `resto`.
std::vector<int16_t> trocaEResto(const std::string& resto) {
  std::vector<int16_t> ouvido;
  _zuvo::VozEspeakNg voz({}, std::make_unique<SaidaGravada>(ouvido));
  EXPECT_TRUE(voz.fala(kTroca));
  EXPECT_TRUE(voz.fala(resto));
  return ouvido;
}

// In place of a server that stopped answering, espeak-ng says the switch
// once, then the message the server never finished, whole and once, and
// every message after it.
TEST(Fala, NoLugarDeUmServidorTravadoOEspeakNgDizATrocaEAMensagem) {
  const std::string frase = "Falatexo, programa para converter áudio em texto.";
  std::vector<int16_t> esperado;
  {
    _zuvo::VozEspeakNg voz({}, std::make_unique<SaidaGravada>(esperado));
    ASSERT_TRUE(voz.fala(kTroca));
    ASSERT_TRUE(voz.fala(frase));
    ASSERT_TRUE(voz.fala(frase));
  }
  for (Quebra modo : {Quebra::NaoComeca, Quebra::NaoTermina, Quebra::ParaAposInicio}) {
    SCOPED_TRACE(static_cast<int>(modo));
    teste::ServidorDeFalaQuebrado servidor(modo);
    std::vector<int16_t> ouvido;
    testing::internal::CaptureStderr();
    std::string erro;
    auto voz = vozEm(servidor.endereco(), erro, std::make_unique<SaidaGravada>(ouvido));
    ASSERT_TRUE(voz) << erro;
    EXPECT_TRUE(voz->fala(frase));
    EXPECT_TRUE(voz->fala(frase));
    const auto log = linhasDe(testing::internal::GetCapturedStderr());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("O speech-dispatcher parou de responder (", 0), 0u) << log[0];
    EXPECT_EQ(_zuvo::avisoParaATela(), kTroca + "\n");
    // espeak-ng's output varies by a few samples from call to call.
    EXPECT_NEAR(static_cast<double>(ouvido.size()), static_cast<double>(esperado.size()),
                esperado.size() * 0.02);
  }
}

// A server that goes away in the middle of a message, having reached its
// third word: espeak-ng says the switch and goes on from that word.
TEST(Fala, MensagemCortadaPelaQuedaContinuaNaPalavraOndeParou) {
  const std::string frase = "Primeira palavra, segunda palavra, terceira palavra e a quarta no fim.";
  const std::vector<int16_t> esperado = trocaEResto(frase.substr(frase.find("segunda")));
  teste::ServidorDeFalaQuebrado servidor(Quebra::CaiNaMarca);
  std::vector<int16_t> ouvido;
  testing::internal::CaptureStderr();
  std::string erro;
  auto voz = vozEm(servidor.endereco(), erro, std::make_unique<SaidaGravada>(ouvido));
  ASSERT_TRUE(voz) << erro;
  EXPECT_TRUE(voz->fala(frase));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "O speech-dispatcher parou de responder (o servidor fechou a conexão); a fala continua com a "
            "voz do espeak-ng.\n");
  EXPECT_EQ(_zuvo::avisoParaATela(), kTroca + "\n");
  EXPECT_NEAR(static_cast<double>(ouvido.size()), static_cast<double>(esperado.size()),
              esperado.size() * 0.02);
}

// A real server killed in the middle of a message and started again: the
// switch and the cut message are heard in espeak-ng's voice (the server's
// synthesizer here makes no sound, so whatever the sink hears is the
// program's); within about 10 s of its return the server speaks again,
// saying so first, and the program's own voice falls silent.
TEST(Fala, AVozDoServidorVoltaQuandoEleVolta) {
  teste::ServidorPulseAudio som;
  teste::DirTemp trabalho, execucao;
  ServidorSpeechDispatcher::Opcoes opcoes{{}, "Informe", execucao / "speechd.sock", ""};
  auto servidor = std::make_unique<ServidorSpeechDispatcher>(opcoes);
  teste::Pty pty(FALATEXO_BIN, {}, trabalho.caminho(),
                 {"FALATEXO_FALA=speech-dispatcher", "SPEECHD_ADDRESS=" + servidor->endereco(),
                  "PULSE_SERVER=" + som.endereco(), kComChave});
  // The prompt takes two minutes to speak: it is being spoken when the
  // server dies.
  ASSERT_TRUE(servidor->esperaTexto(kPrompt)) << pty.saida();
  som.comecaAGravar(22050);
  servidor.reset();
  ASSERT_TRUE(pty.espera(kTroca, 10s)) << pty.saida();
  std::this_thread::sleep_for(3s);
  long altas = 0;
  for (int16_t a : som.terminaDeGravar()) altas += std::abs(static_cast<int>(a)) > 1000;
  EXPECT_GT(altas, 22050) << "the switch, said in espeak-ng's voice";

  opcoes.palavraDemorada = "";
  servidor = std::make_unique<ServidorSpeechDispatcher>(opcoes);
  const auto volta = std::chrono::steady_clock::now();
  const std::string aviso = "A fala voltou para o speech-dispatcher.";
  // Each key typed is a message (its name), and the server is tried again
  // before one.
  bool voltou = false;
  while (!voltou && std::chrono::steady_clock::now() - volta < 20s) {
    pty.escreve("x");
    voltou = servidor->esperaTexto(aviso, 1s);
  }
  ASSERT_TRUE(voltou) << pty.saida();
  EXPECT_LT(std::chrono::steady_clock::now() - volta, 13s);
  ASSERT_TRUE(pty.espera(aviso)) << pty.saida();
  som.comecaAGravar(22050);
  pty.escreve("\r");
  ASSERT_TRUE(servidor->esperaTexto("arquivo especificado não foi encontrado.")) << pty.saida();
  ASSERT_TRUE(pty.espera(kPrompt)) << pty.saida();
  ASSERT_TRUE(servidor->esperaTexto(kPrompt)) << pty.saida();
  std::this_thread::sleep_for(500ms);
  altas = 0;
  for (int16_t a : som.terminaDeGravar()) altas += std::abs(static_cast<int>(a)) > 1000;
  EXPECT_LT(altas, 2205) << "espeak-ng still speaking beside the server";
  pty.escreve("\r");
  EXPECT_EQ(pty.aguardaFim(), 0) << pty.saida();
  const auto log = linhasDe(teste::leArquivo(trabalho / "logs/stderr.txt"));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].rfind("O speech-dispatcher parou de responder (", 0), 0u) << log[0];
  EXPECT_EQ(log[1], "O speech-dispatcher voltou a responder; a fala volta para ele.");
}

// A server that goes away mid-run: one line in the log, and the rest is
// spoken by espeak-ng (silent here, with no sound device).
TEST(Fala, ServidorQueSomeDaLugarAoEspeakNg) {
  auto servidor = std::make_unique<ServidorSpeechDispatcher>();
  std::string erro;
  auto voz = vozEm(servidor->endereco(), erro);
  ASSERT_TRUE(voz) << erro;
  EXPECT_TRUE(voz->fala("Primeira mensagem."));
  EXPECT_TRUE(voz->soletra("a b"));
  EXPECT_EQ(textos(*servidor),
            (std::vector<std::string>{"Primeira mensagem.", "a", "espaço", "b"}));
  servidor.reset();

  testing::internal::CaptureStderr();
  EXPECT_TRUE(voz->fala("Segunda mensagem."));
  EXPECT_TRUE(voz->soletra("2.1"));
  voz->clique();
  const auto log = linhasDe(testing::internal::GetCapturedStderr());
  ASSERT_FALSE(log.empty());
  // Why, as the client found it: the connection gone.
  EXPECT_EQ(log[0].rfind("O speech-dispatcher parou de responder (", 0), 0u) << log[0];
  EXPECT_TRUE(log[0].find("(o servidor fechou a conexão)") != std::string::npos ||
              log[0].find("(a conexão caiu: ") != std::string::npos)
      << log[0];
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) { return l.find("speech-dispatcher") != std::string::npos; }),
            1);
}

// The user's own server, speaking for real with its slowest voice, a
// message full of digits (a phone's voice note in the list): it takes
// longer than any estimate of words, and the marks it reports as it goes
// keep it the user's voice. Left for espeak-ng, it used to be.
TEST(Fala, MensagemLentaCheiaDeNumerosNaoTiraAVozDoServidor) {
  teste::ServidorPulseAudio som;
  ServidorSpeechDispatcher::Opcoes opcoes;
  opcoes.pulse = som.endereco();
  ServidorSpeechDispatcher servidor(opcoes);
  teste::ComVariavel endereco("SPEECHD_ADDRESS", servidor.endereco());
  _zuvo::AjustesDaFala ajustes;
  ajustes.velocidade = 80;
  std::string erro;
  std::vector<int16_t> reserva;
  auto voz = _zuvo::criaVozSpeechDispatcher(ajustes, erro, std::make_unique<SaidaGravada>(reserva));
  ASSERT_TRUE(voz) << erro;
  som.comecaAGravar(22050);
  testing::internal::CaptureStderr();
  const auto inicio = std::chrono::steady_clock::now();
  EXPECT_TRUE(voz->fala("AUDIO-2026-12-14-WA0001, 1 de 2"));
  const auto levou = std::chrono::steady_clock::now() - inicio;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  long altas = 0;
  for (int16_t a : som.terminaDeGravar()) altas += std::abs(static_cast<int>(a)) > 1000;
  EXPECT_EQ(_zuvo::avisoParaATela(), "");
  EXPECT_TRUE(reserva.empty()) << "espeak-ng spoke in the server's place";
  // Said by the server, slowly: longer than its words' time would make it.
  EXPECT_GT(levou, 6s);
  EXPECT_GT(altas, 22050);
}

// A server that stops giving signs of life in the middle of a message
// (connected, and silent: no mark, no end) is left for espeak-ng once 10 s
// have gone by without one, the message going on from the word it had
// reached; it is not tried before every message, but 30 s later it is, and
// back, it takes the voice again, saying so.
TEST(Fala, ServidorQueParaDeMarcarDaLugarAoEspeakNgEVoltaDepois) {
  const std::string frase = "Primeira palavra, segunda palavra, terceira palavra e a quarta no fim.";
  const std::vector<int16_t> esperado = trocaEResto(frase.substr(frase.find("palavra,")));
  teste::ServidorDeFalaQuebrado servidor(Quebra::ParaDeMarcar);
  // Where the server is, as the program finds it each time it connects.
  teste::ComVariavel endereco("SPEECHD_ADDRESS", servidor.endereco());
  std::vector<int16_t> ouvido;
  std::string erro;
  auto voz = _zuvo::criaVozSpeechDispatcher({}, erro, std::make_unique<SaidaGravada>(ouvido));
  ASSERT_TRUE(voz) << erro;
  testing::internal::CaptureStderr();
  const auto inicio = std::chrono::steady_clock::now();
  EXPECT_TRUE(voz->fala(frase));
  const auto deixado = std::chrono::steady_clock::now();
  EXPECT_GE(deixado - inicio, 10s);
  EXPECT_LT(deixado - inicio, 13s);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "O speech-dispatcher parou de responder (o servidor não deu sinal da mensagem em 10 segundos); a fala "
            "continua com a voz do espeak-ng.\n");
  EXPECT_EQ(_zuvo::avisoParaATela(), kTroca + "\n");
  EXPECT_NEAR(static_cast<double>(ouvido.size()), static_cast<double>(esperado.size()), esperado.size() * 0.02);

  // Not before the next message: espeak-ng says it at once.
  ouvido.clear();
  EXPECT_TRUE(voz->fala("Segunda mensagem."));
  EXPECT_FALSE(ouvido.empty());
  EXPECT_EQ(servidor.conexoes(), 1);

  std::this_thread::sleep_until(deixado + 30s);
  ouvido.clear();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(voz->fala("Terceira mensagem."));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "O speech-dispatcher voltou a responder; a fala volta para ele.\n");
  EXPECT_EQ(_zuvo::avisoParaATela(), "A fala voltou para o speech-dispatcher.\n");
  EXPECT_TRUE(ouvido.empty()) << "espeak-ng spoke beside the server";
  EXPECT_EQ(servidor.conexoes(), 2);
}

// The sound server stopped under the user's own speech server, which plays
// into it: keys are answered on the screen at once all the same, messages
// within the server's limits (it never begins them), and once the sound
// server carries on, the question left waiting is said again, in espeak-ng's
// voice. The limits only prove that no wait is the sound server's.
TEST(Fala, SomParadoSobOSpeechDispatcherNaoPrendeAsTeclas) {
  teste::ServidorPulseAudio som;
  ServidorSpeechDispatcher::Opcoes opcoes;
  opcoes.pulse = som.endereco();
  ServidorSpeechDispatcher servidor(opcoes);
  teste::DirTemp trabalho;
  teste::Pty pty(FALATEXO_BIN, {}, trabalho.caminho(),
                 {"FALATEXO_FALA=speech-dispatcher", "SPEECHD_ADDRESS=" + servidor.endereco(),
                  "PULSE_SERVER=" + som.endereco(), "FALATEXO_VELOCIDADE=250", kComChave});
  ASSERT_TRUE(pty.espera(kPrompt)) << pty.saida();
  std::this_thread::sleep_for(2s);  // the prompt said
  som.pausa();
  for (const char c : std::string("nada.wav")) {
    pty.escreve(std::string(1, c));
    ASSERT_TRUE(pty.espera(std::string(1, c), 3s)) << pty.saida();
    std::this_thread::sleep_for(300ms);
  }
  pty.escreve("\r");
  ASSERT_TRUE(pty.espera("arquivo especificado não foi encontrado.", 5s)) << pty.saida();
  ASSERT_TRUE(pty.espera(kPrompt, 10s)) << pty.saida();
  som.continua();
  som.comecaAGravar(22050);
  std::this_thread::sleep_for(8s);
  long altas = 0;
  for (int16_t a : som.terminaDeGravar()) altas += std::abs(static_cast<int>(a)) > 1000;
  // Nothing at all is heard when it is not (at this rate it takes about 2 s).
  EXPECT_GT(altas, 11025) << "the prompt, said again";
  pty.escreve("\r");
  EXPECT_EQ(pty.aguardaFim(), 0) << pty.saida();
  const std::string log = teste::leArquivo(trabalho / "logs/stderr.txt");
  EXPECT_EQ(log.rfind("O speech-dispatcher parou de responder (", 0), 0u) << log;
}

// In a conversion's wait, a space that cuts a message short ("Parte
// convertida", spoken for as long as the user's server takes) is the
// question "where does it stand?" too: the answer comes, though the next
// message had begun and dropped the key.
TEST(Fala, EspacoQueCortaUmaMensagemNaEsperaPedeASituacao) {
  ServidorSpeechDispatcher servidor({{}, "convertida", "", ""});
  teste::ServidorFala servico;
  // Part 1 at once; part 2 slowly, so the wait goes on after "Parte convertida".
  servico.defineResposta([](const teste::PedidoFala& p) {
    if (teste::inicioMarcadoMs(p.amostras) >= 180000) return teste::RespostaFala::texto("dois").comAtraso(4s);
    return teste::RespostaFala::texto("um");
  });
  teste::DirTemp trabalho;
  teste::criaWavMarcado(trabalho / "aula.wav", 200000);
  teste::SomEmArquivo som;
  std::vector<std::string> env = som.ambiente();
  for (const std::string& e : {std::string("FALATEXO_FALA=speech-dispatcher"), "SPEECHD_ADDRESS=" + servidor.endereco(),
                               "FALATEXO_GOOGLE_SPEECH_URL=" + servico.url(),
                               "FALATEXO_GOOGLE_API_KEY=" + servico.chave(), "XDG_STATE_HOME=" + trabalho / "estado"})
    env.push_back(e);
  teste::Pty pty(FALATEXO_BIN, {}, trabalho.caminho(), env);
  ASSERT_TRUE(servidor.esperaTexto(kPrompt)) << pty.saida();
  pty.escreve("aula.wav\r");
  ASSERT_TRUE(servidor.esperaTexto("Português Brasil")) << pty.saida();
  pty.escreve("\r");
  ASSERT_TRUE(servidor.esperaTexto("Parte convertida", 60s)) << pty.saida();
  pty.escreve(" ");
  ASSERT_TRUE(pty.espera("Parte 2 de 2.", 10s)) << pty.saida();
  ASSERT_TRUE(servidor.esperaTexto("Parte 2 de 2.")) << pty.saida();
  ASSERT_TRUE(pty.espera("Deseja converter outro arquivo de áudio?", 30s)) << pty.saida();
  pty.escreve("n");
  EXPECT_EQ(pty.aguardaFim(), 0) << pty.saida();
}

}  // namespace
