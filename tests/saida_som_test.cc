// The sound sinks against a real PulseAudio server of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include <thread>

#include "console/saida_som.h"
#include "console/sons.h"
#include "console/voz_espeak.h"
#include "support/fixtures.h"
#include "support/pty.h"
#include "support/pulseaudio.h"

namespace {

double energia(const std::vector<int16_t>& v) {
  double e = 0;
  for (int16_t s : v) e += static_cast<double>(s) * s;
  return e;
}

// The click that follows "Conversão concluída" reaches the server whole,
// though the stream has just drained.
TEST(SaidaPulse, CliqueDepoisDaFalaChegaInteiro) {
  teste::ServidorPulseAudio servidor;
  ::setenv("PULSE_SERVER", servidor.endereco().c_str(), 1);
  auto saida = _zuvo::abreSaidaPulse(22050);
  ::unsetenv("PULSE_SERVER");
  ASSERT_TRUE(saida);
  _zuvo::VozEspeakNg voz({}, std::move(saida));
  ASSERT_EQ(voz.taxa(), 22050);
  ASSERT_TRUE(voz.fala("Conversão concluída"));

  servidor.comecaAGravar(voz.taxa());
  voz.clique();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::vector<int16_t> ouvido = servidor.terminaDeGravar();

  const double original = energia(_zuvo::amostrasDoClique(voz.taxa()));
  // Two resamplings on the way (to the sink's rate and back) soften it a
  // little; a start cut off loses most of it.
  EXPECT_GT(energia(ouvido), original * 0.7) << ouvido.size() << " samples recorded";
  EXPECT_LT(energia(ouvido), original * 1.3);
}

const std::string kPrompt = "Informe o nome do arquivo de áudio a converter para texto";
const std::string kNaoEncontrado = "arquivo especificado não foi encontrado.";
const std::string kSomParado = "O som do computador parou de responder; as mensagens seguem na tela até ele voltar.";

// The program at its name prompt, its sound on a PulseAudio server of the
// test's own.
struct ProgramaNoPulse {
  teste::ServidorPulseAudio servidor;
  teste::DirTemp trabalho;
  teste::Pty pty{FALATEXO_BIN,
                 {},
                 trabalho.caminho(),
                 {"FALATEXO_FALA=espeak-ng", "PULSE_SERVER=" + servidor.endereco(),
                  "FALATEXO_GOOGLE_API_KEY=chave-de-teste"}};  // straight to the name prompt

  // A name not found, answered within `limite`: the message and the prompt again.
  void pedeNadaWav(std::chrono::seconds limite = std::chrono::seconds(20)) {
    pty.escreve("nada.wav\r");
    ASSERT_TRUE(pty.espera(kNaoEncontrado, limite)) << pty.saida();
    ASSERT_TRUE(pty.espera(kPrompt, limite)) << pty.saida();
  }

  // Once the server answers again: how many loud samples one more message
  // makes heard. The program is ended.
  long ouveAProximaMensagem() {
    using namespace std::chrono_literals;
    servidor.comecaAGravar(22050);
    // Shown once spoken: the advice after the message is heard by then too.
    pedeNadaWav();
    std::this_thread::sleep_for(500ms);
    const std::vector<int16_t> ouvido = servidor.terminaDeGravar();
    pty.escreve("\r");
    EXPECT_EQ(pty.aguardaFim(), 0) << pty.saida();
    long altas = 0;
    for (int16_t a : ouvido) altas += std::abs(static_cast<int>(a)) > 1000;
    return altas;
  }
};

// The sound server crashes and comes back during a session: while it is
// gone the messages are on the screen and the program goes on; once it is
// back, the next message is heard; the loss is one line in the log.
TEST(SaidaPulse, OSomVoltaQuandoOServidorVolta) {
  ProgramaNoPulse p;
  ASSERT_TRUE(p.pty.espera(kPrompt)) << p.pty.saida();
  p.servidor.para();
  for (int i = 0; i < 2; ++i) ASSERT_NO_FATAL_FAILURE(p.pedeNadaWav());
  p.servidor.inicia();
  // The message and its advice take several seconds to say.
  EXPECT_GT(p.ouveAProximaMensagem(), 22050);
  const std::string log = teste::leArquivo(p.trabalho / "logs/stderr.txt");
  EXPECT_EQ(log.rfind("O servidor de som deixou de responder (", 0), 0u) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

// The log's line for a server found stopped, once it is found so: waited
// for, since the finding is made off the program's thread.
bool esperaOLogDoSomParado(const ProgramaNoPulse& p) {
  const std::string linha =
      "O servidor de som deixou de responder (o servidor não responde); as mensagens seguem na tela até ele "
      "voltar.\n";
  for (int i = 0; i < 100; ++i) {
    if (teste::leArquivo(p.trabalho / "logs/stderr.txt") == linha) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << teste::leArquivo(p.trabalho / "logs/stderr.txt");
  return false;
}

// A sound server that freezes mid-session (a stopped process, a server
// stuck under load) and then carries on: meanwhile each message and each
// key is on the screen without waiting on it, the loss is shown once, and
// once the server answers again speech is heard.
TEST(SaidaPulse, ServidorParadoNaoPrendeOPrograma) {
  ProgramaNoPulse p;
  ASSERT_TRUE(p.pty.espera(kPrompt)) << p.pty.saida();
  p.servidor.pausa();
  // Limits that only prove no wait is the server's: it used to hold the
  // program a second, and the switch to espeak-ng until it answered.
  for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(p.pedeNadaWav(std::chrono::seconds(3)));
  ASSERT_TRUE(esperaOLogDoSomParado(p));
  p.pty.escreve("x");
  ASSERT_TRUE(p.pty.espera("x", std::chrono::seconds(3)));
  p.pty.escreve("\x7f");
  // Shown by the first sound after the loss was found.
  for (int i = 0; i < 60 && p.pty.saida().find(kSomParado) == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NE(p.pty.saida().find(kSomParado), std::string::npos) << p.pty.saida();
  p.servidor.continua();
  EXPECT_GT(p.ouveAProximaMensagem(), 22050);
  EXPECT_EQ(p.pty.saida().find(kSomParado), p.pty.saida().rfind(kSomParado));
}

// A question said while the sound server is stopped is not left waiting
// in silence: once the server answers again (it is looked at every few
// seconds) the question is said again, without a key.
TEST(SaidaPulse, PerguntaDitaSemSomEDitaDeNovoQuandoOSomVolta) {
  ProgramaNoPulse p;
  ASSERT_TRUE(p.pty.espera(kPrompt)) << p.pty.saida();
  p.servidor.pausa();
  ASSERT_NO_FATAL_FAILURE(p.pedeNadaWav(std::chrono::seconds(3)));
  ASSERT_TRUE(esperaOLogDoSomParado(p));
  p.servidor.continua();
  p.servidor.comecaAGravar(22050);
  // Looked at every 5 s, and the prompt takes about 3 s to say.
  std::this_thread::sleep_for(std::chrono::seconds(9));
  const std::vector<int16_t> ouvido = p.servidor.terminaDeGravar();
  long altas = 0;
  for (int16_t a : ouvido) altas += std::abs(static_cast<int>(a)) > 1000;
  EXPECT_GT(altas, 22050) << "the prompt, said again";
  p.pty.escreve("\r");
  EXPECT_EQ(p.pty.aguardaFim(), 0) << p.pty.saida();
}

}  // namespace

namespace {

// A sink that keeps what reaches it.
class SaidaGravada : public _zuvo::SaidaDeSom {
 public:
  explicit SaidaGravada(std::vector<int16_t>& destino) : destino_(destino) {}
  void toca(const int16_t* amostras, std::size_t n) override { destino_.insert(destino_.end(), amostras, amostras + n); }
  void esvazia() override {}
  void descarta() override {}

 private:
  std::vector<int16_t>& destino_;
};

int pico(const std::vector<int16_t>& v) {
  int p = 0;
  for (int16_t s : v) p = std::max(p, std::abs(int{s}));
  return p;
}

// The click and the tick get louder and softer with the speech, as the
// volume setting says: their loudness beside the speech's stays the same.
TEST(Sons, CliqueETiqueSeguemOVolumeComoAFala) {
  struct Medida {
    double clique, tique;  // peaks, as fractions of the speech's
  };
  auto mede = [](int volume) {
    std::vector<int16_t> ouvido;
    _zuvo::AjustesDaFala ajustes;
    ajustes.volume = volume;
    _zuvo::VozEspeakNg voz(ajustes, std::make_unique<SaidaGravada>(ouvido));
    EXPECT_TRUE(voz.fala("Parte convertida"));
    const double fala = pico(ouvido);
    ouvido.clear();
    voz.clique();
    const double clique = pico(ouvido);
    ouvido.clear();
    voz.tique();
    return Medida{clique / fala, pico(ouvido) / fala};
  };
  const Medida baixo = mede(20), normal = mede(50);
  EXPECT_NEAR(baixo.clique, normal.clique, normal.clique * 0.25);
  EXPECT_NEAR(baixo.tique, normal.tique, normal.tique * 0.25);
  EXPECT_LT(baixo.clique, 1.0);  // never louder than the speech it follows

  EXPECT_EQ(_zuvo::escalaDoVolume(std::nullopt), 1.0);
  EXPECT_EQ(_zuvo::escalaDoVolume(0), 0.0);
  EXPECT_EQ(_zuvo::escalaDoVolume(50), 1.0);
  EXPECT_EQ(_zuvo::escalaDoVolume(100), 2.0);
  EXPECT_EQ(pico(_zuvo::amostrasDoClique(22050, 0.0)), 0);
  EXPECT_LE(pico(_zuvo::amostrasDoClique(22050, 2.0)), 32767);
  EXPECT_GT(pico(_zuvo::amostrasDoClique(22050, 2.0)), pico(_zuvo::amostrasDoClique(22050)));
}

}  // namespace
