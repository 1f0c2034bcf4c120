// speech-dispatcher through a real server of the benchmark's own: from
// sintWriteln to the message reaching the server's synthesizer, and from a
// key pressed during a message to the server's word that it was cancelled;
// and the whole program's start against a stuck server.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/console_terminal.h"
#include "console/voz.h"
#include "support/fixtures.h"
#include "support/pty.h"
#include "support/speech_dispatcher.h"

namespace {

using Relogio = std::chrono::steady_clock;

// Notes the moment the server's synthesizer last wrote to its file.
class Vigia {
 public:
  explicit Vigia(const std::string& arquivo) {
    fd_ = ::inotify_init1(IN_CLOEXEC);
    ::inotify_add_watch(fd_, arquivo.c_str(), IN_MODIFY);
    ::pipe(parar_);
    fio_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        pollfd p[2] = {{fd_, POLLIN, 0}, {parar_[0], POLLIN, 0}};
        ::poll(p, 2, -1);
        if (p[1].revents) return;
        if (::read(fd_, buf, sizeof buf) > 0)
          ultima_.store(Relogio::now().time_since_epoch().count());
      }
    });
  }
  ~Vigia() {
    ::write(parar_[1], "x", 1);
    fio_.join();
    ::close(fd_);
    ::close(parar_[0]);
    ::close(parar_[1]);
  }
  void zera() { ultima_.store(0); }
  // Waits (briefly) for a write after zera(); its moment.
  bool espera(Relogio::time_point& quando) {
    const auto fim = Relogio::now() + std::chrono::seconds(10);
    while (ultima_.load() == 0) {
      if (Relogio::now() > fim) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    quando = Relogio::time_point(Relogio::duration(ultima_.load()));
    return true;
  }

 private:
  int fd_ = -1;
  int parar_[2] = {-1, -1};
  std::atomic<Relogio::rep> ultima_{0};
  std::thread fio_;
};

struct Montagem {
  teste::ServidorSpeechDispatcher servidor{{{}, "demorada", "", ""}};
  int mestre = -1, escravo = -1, nulo = -1;
  std::unique_ptr<_zuvo::Componente> console;

  explicit Montagem(benchmark::State& state) {
    ::setenv("SPEECHD_ADDRESS", servidor.endereco().c_str(), 1);
    std::string erro;
    auto voz = _zuvo::criaVozSpeechDispatcher({}, erro);
    if (!voz) {
      state.SkipWithError(("speech-dispatcher: " + erro).c_str());
      return;
    }
    ::openpty(&mestre, &escravo, nullptr, nullptr, nullptr);
    nulo = ::open("/dev/null", O_WRONLY);
    console = _zuvo::criaComponenteSobre(escravo, nulo, std::move(voz));
    console->sintInic(0, "");  // raw mode on the pty, as in a run
  }
  ~Montagem() {
    console.reset();
    ::close(nulo);
    ::close(escravo);
    ::close(mestre);
  }
};

void BM_MensagemAteOServidor(benchmark::State& state) {
  Montagem m(state);
  if (!m.console) return;
  Vigia vigia(m.servidor.arquivo());
  int n = 0;
  for (auto _ : state) {
    vigia.zera();
    const auto inicio = Relogio::now();
    m.console->sintWriteln("Parte " + std::to_string(++n) + " convertida.");
    Relogio::time_point chegada;
    if (!vigia.espera(chegada)) {
      state.SkipWithError("the message never reached the server");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(chegada - inicio).count());
  }
}
BENCHMARK(BM_MensagemAteOServidor)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TeclaAteOCancelamento(benchmark::State& state) {
  Montagem m(state);
  if (!m.console) return;
  Vigia vigia(m.servidor.arquivo());
  for (auto _ : state) {
    vigia.zera();
    Relogio::time_point tecla{};
    bool ok = true;
    // Presses a key once the message is with the server.
    std::thread pessoa([&] {
      Relogio::time_point chegada;
      ok = vigia.espera(chegada);
      tecla = Relogio::now();
      ::write(m.mestre, "k", 1);
    });
    m.console->sintWriteln("Uma mensagem demorada, que só uma tecla interrompe.");
    const auto fim = Relogio::now();
    pessoa.join();
    m.console->readKey();  // the key stays queued for the program; take it
    if (!ok) {
      state.SkipWithError("the message never reached the server");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(fim - tecla).count());
  }
}
BENCHMARK(BM_TeclaAteOCancelamento)->UseManualTime()->Unit(benchmark::kMillisecond);

// From the program's start to the name prompt on the screen, with a
// speech-dispatcher stand-in that queues every message and never begins
// one (0), or begins each and never ends it (1): how long a user waits on
// a stuck server before the program can be used.
void BM_PerguntaComServidorTravado(benchmark::State& state) {
  using Quebra = teste::ServidorDeFalaQuebrado::Modo;
  const std::string prompt = "Informe o nome do arquivo de áudio a converter para texto";
  for (auto _ : state) {
    teste::ServidorDeFalaQuebrado servidor(state.range(0) == 0 ? Quebra::NaoComeca : Quebra::NaoTermina);
    teste::DirTemp trabalho;
    teste::SomEmArquivo som;
    std::vector<std::string> env = som.ambiente();
    env.push_back("FALATEXO_FALA=speech-dispatcher");
    env.push_back("SPEECHD_ADDRESS=" + servidor.endereco());
    env.push_back("FALATEXO_GOOGLE_API_KEY=chave-de-teste");  // no offer of a key before the prompt
    const auto inicio = Relogio::now();
    teste::Pty pty(FALATEXO_BIN, {}, trabalho.caminho(), env);
    if (!pty.espera(prompt, std::chrono::seconds(60))) {
      state.SkipWithError("the prompt never came");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(Relogio::now() - inicio).count());
    pty.escreve("\r");
    pty.aguardaFim();
  }
}
BENCHMARK(BM_PerguntaComServidorTravado)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
