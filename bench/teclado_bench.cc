// From a key's bytes arriving on the console's input to sintReadKey
// returning it. The voice is mute (no sound device here), so this is the
// cost of waking, reading and decoding.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "console/console_terminal.h"
#include "console/saida_som.h"
#include "console/voz.h"

namespace {

using Relogio = std::chrono::steady_clock;

void mede(benchmark::State& state, bool terminal, const std::string& bytes) {
  int ler, escrever;
  if (terminal) {
    if (::openpty(&escrever, &ler, nullptr, nullptr, nullptr) != 0) {
      state.SkipWithError("openpty failed");
      return;
    }
  } else {
    int fds[2];
    if (::pipe(fds) != 0) {
      state.SkipWithError("pipe failed");
      return;
    }
    ler = fds[0];
    escrever = fds[1];
  }
  int nulo = ::open("/dev/null", O_WRONLY);
  {
    auto console = _zuvo::criaComponenteSobre(ler, nulo,
                                              _zuvo::criaVozEspeakNg({}, _zuvo::criaSaidaMuda()));
    console->sintInic(0, "");  // raw mode on the pty, as in a run
    for (auto _ : state) {
      const auto inicio = Relogio::now();
      if (::write(escrever, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        state.SkipWithError("write failed");
        break;
      }
      std::string t = console->sintReadKey();
      const auto fim = Relogio::now();
      if (t == std::string(1, '\0')) t += console->readKey();  // outside the measure, as the facade does
      benchmark::DoNotOptimize(t);
      state.SetIterationTime(std::chrono::duration<double>(fim - inicio).count());
    }
  }
  ::close(nulo);
  ::close(ler);
  ::close(escrever);
}

void BM_TeclaLetraPipe(benchmark::State& s) { mede(s, false, "a"); }
void BM_TeclaSetaPipe(benchmark::State& s) { mede(s, false, "\x1b[A"); }
void BM_TeclaLetraPty(benchmark::State& s) { mede(s, true, "a"); }
void BM_TeclaSetaPty(benchmark::State& s) { mede(s, true, "\x1b[A"); }
void BM_TeclaCtrlF5Pty(benchmark::State& s) { mede(s, true, "\x1b[15;5~"); }

BENCHMARK(BM_TeclaLetraPipe)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TeclaSetaPipe)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TeclaLetraPty)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TeclaSetaPty)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TeclaCtrlF5Pty)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
