// The voice against real espeak-ng, heard through a sink that keeps the audio.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "console/saida_som.h"
#include "console/soletra.h"
#include "console/sons.h"
#include "console/voz_espeak.h"
#include "console/escalas_speechd.h"

namespace {

// Collects what a voice hands its sink: the samples in order, plus how many times esvazia and
// descarta were called.
struct SomGuardado {
  std::vector<int16_t> amostras;
  int esvaziadas = 0;
  int descartadas = 0;
};

// A sink that plays nothing. toca appends to the SomGuardado the test owns, so the record outlives
// the voice that owns this sink. muda reports the flag given at construction.
class SaidaQueGuarda : public _zuvo::SaidaDeSom {
 public:
  SaidaQueGuarda(SomGuardado& r, bool muda = false) : r_(r), muda_(muda) {}
  void toca(const int16_t* a, std::size_t n) override { r_.amostras.insert(r_.amostras.end(), a, a + n); }
  void esvazia() override { ++r_.esvaziadas; }
  void descarta() override { ++r_.descartadas; }
  bool muda() const override { return muda_; }

 private:
  SomGuardado& r_;
  bool muda_;
};

// Root mean square of the samples, used as loudness. The squares are summed in double, and an
// empty vector returns 0 rather than dividing by zero.
double rms(const std::vector<int16_t>& v) {
  if (v.empty()) return 0;
  double soma = 0;
  for (int16_t s : v) soma += static_cast<double>(s) * s;
  return std::sqrt(soma / static_cast<double>(v.size()));
}

// Zero crossings per sample: higher for a higher voice or tone.
double cruzamentos(const std::vector<int16_t>& v) {
  int n = 0;
  // A sign change is counted where one sample is negative and the next is not; zero counts as
  // non-negative. For -3, 2, 5, -1 there are 2 changes over 4 samples, giving 0.5.
  for (std::size_t i = 1; i < v.size(); ++i) n += (v[i - 1] < 0) != (v[i] < 0);
  return v.empty() ? 0 : static_cast<double>(n) / static_cast<double>(v.size());
}

const std::string kFrase = "Falatexo, programa para converter áudio em texto.";

// Duration is the sample count divided by voz.taxa(). Between 1.5 and 10 seconds, with RMS above
// 500, rules out both silence and runaway output.
TEST(Voz, FalaUmaFraseComDuracaoPlausivelENaoSilenciosa) {
  SomGuardado r;
  _zuvo::VozEspeakNg voz({}, std::make_unique<SaidaQueGuarda>(r));
  EXPECT_TRUE(voz.fala(kFrase));
  double segundos = static_cast<double>(r.amostras.size()) / voz.taxa();
  EXPECT_GT(segundos, 1.5);
  EXPECT_LT(segundos, 10.0);
  EXPECT_GT(rms(r.amostras), 500.0);
  EXPECT_EQ(r.esvaziadas, 1) << "fala must wait until the audio has been heard";
  EXPECT_EQ(r.descartadas, 0);
}

// The full sentence is spoken by a voice in its own scope, so that voice is destroyed before the
// next one is built; its length is the reference for the cut.
TEST(Voz, InterrupcaoCortaAFalaEDescartaOResto) {
  SomGuardado inteira;
  {
    _zuvo::VozEspeakNg voz({}, std::make_unique<SaidaQueGuarda>(inteira));
    ASSERT_TRUE(voz.fala(kFrase));
  }
  SomGuardado cortada;
  _zuvo::VozEspeakNg voz({}, std::make_unique<SaidaQueGuarda>(cortada));
  int perguntas = 0;
  // The callback is polled while speaking and answers true on its third call. fala returns false
  // after some audio, less than a quarter of the full length, and the rest goes through descarta,
  // never esvazia.
  EXPECT_FALSE(voz.fala(kFrase, [&] { return ++perguntas >= 3; }));
  EXPECT_GT(cortada.amostras.size(), 0u);
  EXPECT_LT(cortada.amostras.size(), inteira.amostras.size() / 4);
  EXPECT_EQ(cortada.descartadas, 1);
  EXPECT_EQ(cortada.esvaziadas, 0);

  // A key already waiting silences the voice before its first sound.
  SomGuardado calada;
  _zuvo::VozEspeakNg antes({}, std::make_unique<SaidaQueGuarda>(calada));
  EXPECT_FALSE(antes.fala(kFrase, [] { return true; }));
  EXPECT_TRUE(calada.amostras.empty());

  // The voice is usable again after a cut.
  SomGuardado depois;
  _zuvo::VozEspeakNg outra({}, std::make_unique<SaidaQueGuarda>(depois));
  EXPECT_TRUE(outra.fala(kFrase));
  // espeak-ng's output varies by a few samples from call to call.
  EXPECT_NEAR(static_cast<double>(depois.amostras.size()),
              static_cast<double>(inteira.amostras.size()), inteira.amostras.size() * 0.01);
}

TEST(Voz, SoletraFalaCadaCaractereEPodeSerCortada) {
  SomGuardado junto, soletrado;
  {
    _zuvo::VozEspeakNg voz({}, std::make_unique<SaidaQueGuarda>(junto));
    ASSERT_TRUE(voz.fala("2.1"));
  }
  _zuvo::VozEspeakNg voz({}, std::make_unique<SaidaQueGuarda>(soletrado));
  // Spelling must be audible, and its separate utterances must make it longer than speaking "2.1"
  // at once.
  EXPECT_TRUE(voz.soletra("2.1"));
  EXPECT_GT(rms(soletrado.amostras), 500.0);
  // Three separate utterances, one of them a whole word, outlast the number.
  EXPECT_GT(soletrado.amostras.size(), junto.amostras.size());

  SomGuardado cortado;
  _zuvo::VozEspeakNg outra({}, std::make_unique<SaidaQueGuarda>(cortado));
  // A callback that is always true stops the spelling at once: soletra returns false and the sink
  // is never drained.
  EXPECT_FALSE(outra.soletra("abcdefghij", [] { return true; }));
  EXPECT_EQ(cortado.esvaziadas, 0);
}

// A click must last 1 to 30 ms at the voice's rate, have RMS above 1000, and be drained exactly
// once.
TEST(Voz, CliqueEUmSomCurto) {
  SomGuardado r;
  _zuvo::VozEspeakNg voz({}, std::make_unique<SaidaQueGuarda>(r));
  voz.clique();
  double ms = 1000.0 * static_cast<double>(r.amostras.size()) / voz.taxa();
  EXPECT_GE(ms, 1.0);
  EXPECT_LE(ms, 30.0);
  EXPECT_GT(rms(r.amostras), 1000.0);
  EXPECT_EQ(r.esvaziadas, 1);
}

// The click is recorded first with its own voice. The tick must be no longer than the click, have
// under half its RMS, and under two thirds of its zero-crossing rate.
TEST(Voz, TiqueEMaisBaixoEMaisGraveQueOClique) {
  SomGuardado clique, tique;
  {
    _zuvo::VozEspeakNg voz({}, std::make_unique<SaidaQueGuarda>(clique));
    voz.clique();
  }
  _zuvo::VozEspeakNg voz({}, std::make_unique<SaidaQueGuarda>(tique));
  voz.tique();
  EXPECT_EQ(tique.esvaziadas, 1);
  ASSERT_FALSE(tique.amostras.empty());
  EXPECT_LE(tique.amostras.size(), clique.amostras.size());
  // Clearly quieter, so "still working" never passes for "part done".
  EXPECT_LT(rms(tique.amostras) * 2, rms(clique.amostras));
  // Lower in pitch.
  EXPECT_LT(cruzamentos(tique.amostras) * 1.5, cruzamentos(clique.amostras));
}

const std::string kPrompt = "Informe o nome do arquivo de áudio a converter para texto";

// The prompt as espeak-ng speaks it with the given settings; what went to
// the error log in `log`.
SomGuardado prompt(const _zuvo::AjustesDaFala& ajustes, std::string* log = nullptr) {
  SomGuardado r;
  testing::internal::CaptureStderr();
  {
    _zuvo::VozEspeakNg voz(ajustes, std::make_unique<SaidaQueGuarda>(r));
    EXPECT_TRUE(voz.fala(kPrompt));
  }
  const std::string erro = testing::internal::GetCapturedStderr();
  if (log) *log = erro;
  else EXPECT_EQ(erro, "");
  return r;
}

// n is the prompt's sample count at default settings. velocidade 350 must shorten it below 70% and
// 80 must lengthen it past 150%, so a higher value means faster speech.
TEST(Voz, EspeakNgSegueVelocidadeVolumeEVoz) {
  const SomGuardado padrao = prompt({});
  const auto n = static_cast<double>(padrao.amostras.size());

  _zuvo::AjustesDaFala rapida;
  rapida.velocidade = 350;
  EXPECT_LT(static_cast<double>(prompt(rapida).amostras.size()), n * 0.7);

  _zuvo::AjustesDaFala lenta;
  lenta.velocidade = 80;
  EXPECT_GT(static_cast<double>(prompt(lenta).amostras.size()), n * 1.5);

  _zuvo::AjustesDaFala baixo;
  baixo.volume = 10;
  EXPECT_LT(rms(prompt(baixo).amostras) * 2, rms(padrao.amostras));

  // A female variant of the voice speaks higher.
  _zuvo::AjustesDaFala feminina;
  feminina.voz = "pt-br+f4";
  EXPECT_GT(cruzamentos(prompt(feminina).amostras), cruzamentos(padrao.amostras) * 1.25);

  // The settings of one voice do not stay behind for the next.
  EXPECT_NEAR(static_cast<double>(prompt({}).amostras.size()), n, n * 0.01);
}

// An unknown voice writes exactly this one line to stderr, and the prompt comes out within 1% of
// the default length.
TEST(Voz, VozQueOEspeakNgNaoTemDaUmaLinhaEFalaEmPtBr) {
  const SomGuardado padrao = prompt({});
  _zuvo::AjustesDaFala estranha;
  estranha.voz = "voz-que-nao-existe";
  std::string log;
  const SomGuardado r = prompt(estranha, &log);
  EXPECT_EQ(log, "Voz \"voz-que-nao-existe\" não encontrada no espeak-ng; usando a voz pt-br.\n");
  EXPECT_NEAR(static_cast<double>(r.amostras.size()), static_cast<double>(padrao.amostras.size()),
              padrao.amostras.size() * 0.01);
}

// The pairs fit a straight line on each side of 175, rounded to nearest. For example,
// (350−175)/(500−175)·100 = 53.8 gives 54, and (127−175)/(175−80)·100 = −50.5 gives −51. Volume
// follows 2·v−100, so 30 gives −40.
TEST(Voz, EscalasDoSpeechDispatcher) {
  const std::vector<std::pair<int, int>> velocidades = {
      {80, -100}, {175, 0}, {500, 100}, {350, 54}, {127, -51}, {128, -49}, {200, 8}};
  for (const auto& [ppm, taxa] : velocidades)
    EXPECT_EQ(_zuvo::velocidadeSpeechDispatcher(ppm), taxa) << ppm << " palavras por minuto";
  const std::vector<std::pair<int, int>> volumes = {{0, -100}, {50, 0}, {100, 100}, {30, -40}};
  for (const auto& [volume, esperado] : volumes)
    EXPECT_EQ(_zuvo::volumeSpeechDispatcher(volume), esperado) << "volume " << volume;
}

// With a muted sink, fala and soletra still return true, and no call, clique and tique included,
// produces a single sample.
TEST(Voz, SaidaMudaNaoSintetizaNada) {
  SomGuardado r;
  _zuvo::VozEspeakNg voz({}, std::make_unique<SaidaQueGuarda>(r, /*muda=*/true));
  EXPECT_TRUE(voz.muda());
  EXPECT_TRUE(voz.fala(kFrase));
  EXPECT_TRUE(voz.soletra(kFrase));
  voz.clique();
  voz.tique();
  EXPECT_TRUE(r.amostras.empty());
}

// This machine has neither a sound server nor a card: one line in the log,
// and one on the screen once the sink is used.
TEST(Voz, SemDispositivoAbreSaidaMudaComUmaLinhaDeAviso) {
  // The result here is discarded; the comparison below checks what it returns once the muted sink
  // has been played to and drained.
  _zuvo::avisoParaATela();
  testing::internal::CaptureStderr();
  auto saida = _zuvo::abreSaidaDeSom(22050);
  ASSERT_TRUE(saida);
  EXPECT_TRUE(saida->muda());
  std::string aviso = testing::internal::GetCapturedStderr();
  EXPECT_EQ(aviso, "Nenhum dispositivo de som disponível; a fala fica só em texto.\n");
  const std::vector<int16_t> som(100, 1000);
  saida->toca(som.data(), som.size());
  saida->esvazia();
  EXPECT_EQ(_zuvo::avisoParaATela(), "Nenhum dispositivo de som foi encontrado; as mensagens ficam só na tela.\n");

  testing::internal::CaptureStderr();
  // A voice built with no arguments is muted here too, and its calls still succeed; stderr is
  // captured only to keep the log quiet.
  _zuvo::VozEspeakNg voz;
  EXPECT_TRUE(voz.muda());
  EXPECT_TRUE(voz.fala(kFrase));
  EXPECT_TRUE(voz.soletra("Falatexo 1.0"));
  voz.clique();
  testing::internal::GetCapturedStderr();
}

// Each character as the user sees it yields one name: letters and digits stay as they are, and
// punctuation and space are named. CR LF together give one "nova linha". The invalid byte in
// "A\xff" "B" yields nothing; the literal is split so the hex escape cannot swallow the B.
TEST(Soletra, NomesDosCaracteres) {
  struct Caso {
    std::string texto;
    std::vector<std::string> nomes;
  };
  const std::vector<Caso> casos = {
      {"2.1", {"2", "ponto", "1"}},
      {"", {}},
      {"a b", {"a", "espaço", "b"}},
      {"x,y-z", {"x", "vírgula", "y", "hífen", "z"}},
      {"ção", {"ç", "ã", "o"}},
      // A letter written with a combining accent is one character.
      {"e\u0301!", {"e\u0301", "exclamação"}},
      {"(?)", {"abre parênteses", "interrogação", "fecha parênteses"}},
      {"a@b.com", {"a", "arroba", "b", "ponto", "c", "o", "m"}},
      {"1\r\n2", {"1", "nova linha", "2"}},
      {"A\xff" "B", {"A", "B"}},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(_zuvo::nomesParaSoletrar(c.texto), c.nomes) << "texto: " << c.texto;
  }
}

// Runs of letters, digits and spaces stay whole, and each symbol between them is named, so
// "aula10.txt" becomes "aula10 ponto txt"; an empty name stays empty.
TEST(Soletra, NomesDitosComCadaSimbolo) {
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"~/.config/falatexo/falatexo.conf", "til barra ponto config barra falatexo barra falatexo ponto conf"},
      {"chave_google", "chave sublinhado google"},
      {"FALATEXO_GOOGLE_API_KEY", "FALATEXO sublinhado GOOGLE sublinhado API sublinhado KEY"},
      {"aula10.txt", "aula10 ponto txt"},
      {"Aula de História 10.m4a", "Aula de História 10 ponto m4a"},
      {"AUDIO-2026-12-14-WA0001.opus", "AUDIO hífen 2026 hífen 12 hífen 14 hífen WA0001 ponto opus"},
      {"aula (1).txt", "aula abre parênteses 1 fecha parênteses ponto txt"},
      {"", ""},
  };
  for (const auto& [nome, falado] : casos) EXPECT_EQ(_zuvo::falaDeNome(nome), falado) << nome;
}

}  // namespace
