// A 60-minute recording transcribed against a local service that answers each
// request after 0.05 times its audio length (Google's documented average,
// scaled down ten times), with 1, 4, 8 and 16 requests at once: wall time, the
// ratio to one at a time, the program's own CPU time, peak memory and bytes
// sent per audio minute. Then the peak memory of a 10-minute and of a
// 180-minute recording, each transcribed by a fresh process of its own (this
// program started again), with the default 8 requests at once. The service
// runs in a child process so none of its work or memory counts as the
// program's.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>
#include <algorithm>

#include "audio/audio.h"
#include "converter/transcricao.h"
#include "support/ambiente.h"
#include "support/console_gravado.h"
#include "support/fixtures.h"
#include "support/servidor_fala.h"

namespace {

using pedido::Pedido;
using transcricao::transcreve;

const std::string kPasta = "/tmp/falatexo-bench";

// Real espeak-ng speech, repeated to an hour; made once and kept.
std::string umaHoraDeFala() {
  std::string wav = kPasta + "/fala60.wav";
  if (std::filesystem::exists(wav)) return wav;
  std::filesystem::create_directories(kPasta);
  std::string curta = kPasta + "/fala-curta.wav";
  teste::criaFala(curta,
                  "Boa tarde a todos. Hoje vamos falar sobre a história do Brasil, desde a chegada "
                  "dos portugueses até a independência, com atenção especial aos ciclos econômicos "
                  "do açúcar e do ouro. Depois faremos uma pausa.");
  if (teste::executa({"sox", curta, wav + ".tmp.wav", "pad", "0", "1.5", "repeat", "400", "trim",
                      "0", "3600"}) != 0)
    throw std::runtime_error("sox falhou");
  std::filesystem::rename(wav + ".tmp.wav", wav);
  return wav;
}

double segundosDeCpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Starts the service in a child process; it keeps the bytes it received so
// far in `contagem`. Returns the child's pid and its address.
std::pair<pid_t, std::string> iniciaServico(const std::string& contagem, const std::string& chave,
                                            bool demora = true) {
  int canal[2];
  if (pipe(canal) != 0) throw std::runtime_error("pipe falhou");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork falhou");
  if (pid == 0) {
    close(canal[0]);
    teste::ServidorFala servidor(chave);
    servidor.guardaAmostras(false);
    std::size_t bytes = 0;
    // Called one request at a time; the answers' delays overlap.
    servidor.defineResposta([&](const teste::PedidoFala& p) {
      bytes += p.bytesCorpo;
      std::ofstream(contagem, std::ios::trunc) << bytes;
      return teste::RespostaFala::texto("texto reconhecido deste pedaço da aula")
          .comAtraso(std::chrono::milliseconds(demora ? p.duracaoMs / 20 : 0));
    });
    std::string url = servidor.url() + "\n";
    if (write(canal[1], url.data(), url.size()) < 0) _exit(1);
    close(canal[1]);
    pause();  // until the benchmark ends it
    _exit(0);
  }
  close(canal[1]);
  std::string url;
  char c;
  while (read(canal[0], &c, 1) == 1 && c != '\n') url += c;
  close(canal[0]);
  return {pid, url};
}

// A request for `wav`, seen from `dir`, whose transcript goes there too.
Pedido pedidoEm(const teste::DirTemp& dir, const std::string& wav) {
  Pedido pedido;
  pedido.nome = pedido.audio = pedido.origem = pedido.leitura = dir / "aula.wav";
  std::filesystem::create_symlink(wav, pedido.leitura);
  pedido.idioma = "pt-BR";
  pedido.novoCaminho = dir / "aula.txt";
  return pedido;
}

double paredeComUm = 0;  // seconds, from the one-at-a-time run

void BM_TranscreveUmaHora(benchmark::State& state) {
  const std::string wav = umaHoraDeFala();
  teste::DirTemp dir;
  reconhecimento::Configuracao cfg;
  cfg.chave = "chave-do-benchmark";
  cfg.pedidosSimultaneos = static_cast<int>(state.range(0));
  auto [servico, url] = iniciaServico(dir / "bytes", cfg.chave);
  cfg.url = url;
  reconhecimento::Cliente cliente(cfg);

  Pedido pedido = pedidoEm(dir, wav);

  double cpu = 0, parede = 0;
  for (auto _ : state) {
    teste::ComConsoleGravado console;
    double antes = segundosDeCpu();
    auto inicio = std::chrono::steady_clock::now();
    transcreve(cliente, pedido);
    parede += std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    cpu += segundosDeCpu() - antes;
  }
  parede /= static_cast<double>(state.iterations());
  if (state.range(0) == 1) paredeComUm = parede;
  kill(servico, SIGTERM);
  waitpid(servico, nullptr, 0);
  double minutos = static_cast<double>(audio::duracaoMs(wav)) / 60000.0;
  std::size_t bytes = 0;
  std::ifstream(dir / "bytes") >> bytes;
  rusage uso{};
  getrusage(RUSAGE_SELF, &uso);
  state.counters["parede_s"] = parede;
  if (state.range(0) != 1 && paredeComUm > 0) state.counters["fracao_de_um_por_vez"] = parede / paredeComUm;
  state.counters["cpu_propria_s"] = cpu / static_cast<double>(state.iterations());
  state.counters["pico_MiB"] = static_cast<double>(uso.ru_maxrss) / 1024.0;
  state.counters["MB_por_minuto"] =
      static_cast<double>(bytes) / 1e6 / (minutos * static_cast<double>(state.iterations()));
}
// Peak memory is the process's so far, so the second run's covers both.
BENCHMARK(BM_TranscreveUmaHora)->ArgName("pedidos")->Arg(1)->Arg(4)->Arg(8)->Arg(16)->Iterations(1)
    ->Unit(benchmark::kSecond)->UseRealTime();

// The hour of speech cut or repeated to `minutos`; made once and kept.
std::string gravacaoDe(int minutos) {
  const std::string hora = umaHoraDeFala();
  const std::string wav = kPasta + "/fala" + std::to_string(minutos) + ".wav";
  if (std::filesystem::exists(wav)) return wav;
  std::vector<std::string> sox = {"sox"};
  for (int i = 0; i < (minutos + 59) / 60; ++i) sox.push_back(hora);
  sox.insert(sox.end(), {wav + ".tmp.wav", "trim", "0", std::to_string(minutos * 60)});
  if (teste::executa(sox) != 0) throw std::runtime_error("sox falhou");
  std::filesystem::rename(wav + ".tmp.wav", wav);
  return wav;
}

// Peak resident memory of a whole transcription, in a process that does
// nothing else.
void BM_PicoDeMemoria(benchmark::State& state) {
  const int minutos = static_cast<int>(state.range(0));
  const std::string wav = gravacaoDe(minutos);
  teste::DirTemp dir;
  const std::string chave = "chave-do-benchmark";
  auto [servico, url] = iniciaServico(dir / "bytes", chave);
  double parede = 0, pico = 0;
  for (auto _ : state) {
    auto inicio = std::chrono::steady_clock::now();
    pid_t filho = fork();
    if (filho < 0) throw std::runtime_error("fork falhou");
    if (filho == 0) {
      execl("/proc/self/exe", "transcricao_bench", "--transcreve", wav.c_str(), url.c_str(), chave.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    int estado = 0;
    rusage uso{};
    wait4(filho, &estado, 0, &uso);
    if (!WIFEXITED(estado) || WEXITSTATUS(estado) != 0) state.SkipWithError("a transcrição falhou");
    parede += std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    pico = std::max(pico, static_cast<double>(uso.ru_maxrss) / 1024.0);
  }
  kill(servico, SIGTERM);
  waitpid(servico, nullptr, 0);
  state.counters["parede_s"] = parede / static_cast<double>(state.iterations());
  state.counters["pico_MiB"] = pico;
}
BENCHMARK(BM_PicoDeMemoria)->ArgName("minutos")->Arg(10)->Arg(180)->Iterations(1)
    ->Unit(benchmark::kSecond)->UseRealTime();

// The child of BM_PicoDeMemoria: one transcription, default settings.
int transcreveSo(const std::string& wav, const std::string& url, const std::string& chave) {
  teste::DirTemp dir;
  reconhecimento::Configuracao cfg;
  cfg.chave = chave;
  cfg.url = url;
  reconhecimento::Cliente cliente(cfg);
  Pedido pedido = pedidoEm(dir, wav);
  teste::ComConsoleGravado console;
  transcreve(cliente, pedido);
  const auto f = console.console.falas();
  return f.size() >= 2 && f[f.size() - 2] == "Todas as partes foram convertidas, e juntadas no arquivo:" ? 0 : 1;
}

// The record of progress written after each part, against none at all (a
// state folder that cannot be made), with a service that answers at once so
// nothing hides the record's own cost.
void BM_RegistroDeProgresso(benchmark::State& state) {
  const std::string wav = umaHoraDeFala();
  teste::DirTemp dir;
  const bool comRegistro = state.range(0) == 1;
  teste::escreveArquivo(dir / "arquivo-comum", "");
  teste::ComVariavel estado("XDG_STATE_HOME", comRegistro ? dir / "estado" : dir / "arquivo-comum/estado");
  reconhecimento::Configuracao cfg;
  cfg.chave = "chave-do-benchmark";
  auto [servico, url] = iniciaServico(dir / "bytes", cfg.chave, false);
  cfg.url = url;
  reconhecimento::Cliente cliente(cfg);

  Pedido pedido = pedidoEm(dir, wav);
  for (auto _ : state) {
    teste::ComConsoleGravado console;
    transcreve(cliente, pedido);
  }
  kill(servico, SIGTERM);
  waitpid(servico, nullptr, 0);
}
BENCHMARK(BM_RegistroDeProgresso)->ArgName("registro")->Arg(0)->Arg(1)->Iterations(3)
    ->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--transcreve") return transcreveSo(argv[2], argv[3], argv[4]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
