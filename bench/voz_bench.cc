// How long the listener waits from asking for speech to its first sound.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "console/voz_espeak.h"

namespace {

using Relogio = std::chrono::steady_clock;

// Notes when the first audio arrives; the voice is then told to stop, since
// only the wait for the first buffer is being measured.
class SaidaCronometro : public _zuvo::SaidaDeSom {
 public:
  void toca(const int16_t*, std::size_t n) override {
    if (n > 0 && !chegou) {
      chegou = true;
      primeiro = Relogio::now();
    }
  }
  void esvazia() override {}
  void descarta() override {}
  bool chegou = false;
  Relogio::time_point primeiro;
};

void BM_PrimeiroAudioDaFala(benchmark::State& state) {
  auto saida = std::make_unique<SaidaCronometro>();
  SaidaCronometro* s = saida.get();
  _zuvo::VozEspeakNg voz({}, std::move(saida));
  const std::string frase = "Digite o nome do arquivo de áudio, ou tecle Enter para sair.";
  for (auto _ : state) {
    s->chegou = false;
    auto inicio = Relogio::now();
    voz.fala(frase, [s] { return s->chegou; });
    if (!s->chegou) {
      state.SkipWithError("no audio reached the sink");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(s->primeiro - inicio).count());
  }
}
BENCHMARK(BM_PrimeiroAudioDaFala)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
