/*
 * Runs a private pulseaudio daemon out of a temporary directory and records what it plays. inicia
 * writes a startup script that loads a null sink named nulo and a Unix socket taking anonymous
 * clients, forks the daemon with its home and XDG folders inside that directory, and returns once
 * the socket exists. comecaAGravar forks parecord on nulo.monitor through the same socket, writing
 * raw samples to a file that terminaDeGravar reads back as little-endian 16-bit values. The two
 * child pids are the shared state, reset to -1 by para and terminaDeGravar after their processes
 * end.
 */
#include "support/pulseaudio.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace teste {

namespace {

using Relogio = std::chrono::steady_clock;

// Size in bytes, or -1 when stat fails, so a missing file and an empty one both fail the start
// check in comecaAGravar.
long long tamanho(const std::string& caminho) {
  struct stat st {};
  return ::stat(caminho.c_str(), &st) == 0 ? st.st_size : -1;
}

}  // namespace

ServidorPulseAudio::ServidorPulseAudio() { inicia(); }

void ServidorPulseAudio::para() {
  if (gravador_ > 0) encerraProcesso(gravador_, SIGKILL);
  gravador_ = -1;
  if (pid_ > 0) encerraProcesso(pid_, SIGKILL);
  pid_ = -1;
  // Killed, it leaves its socket behind: gone, as after a clean stop.
  std::filesystem::remove(dir_ / "pulse.sock");
}

// Expects a running server: pid_ must be a real pid, since kill given -1 signals every process the
// caller may signal.
void ServidorPulseAudio::pausa() { ::kill(pid_, SIGSTOP); }

void ServidorPulseAudio::continua() { ::kill(pid_, SIGCONT); }

void ServidorPulseAudio::inicia() {
  // The folders and padrao.pa are written again on each start, so inicia after para serves the
  // same socket path.
  std::filesystem::create_directories(dir_ / "run");
  std::filesystem::create_directories(dir_ / "config");
  escreveArquivo(dir_ / "padrao.pa",
                 "load-module module-null-sink sink_name=nulo\n"
                 "set-default-sink nulo\n"
                 "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                     (dir_ / "pulse.sock") + "\n");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork falhou");
  if (pid_ == 0) {
    // Its own home and runtime folders, so nothing of the user's is touched.
    ::setenv("HOME", dir_.caminho().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    const std::string log = dir_ / "pulseaudio.log";
    // stdout and stderr both go to pulseaudio.log, stderr appending so it does not truncate what
    // stdout wrote; the log is quoted when the daemon dies while starting.
    freopen(log.c_str(), "w", stdout);
    freopen(log.c_str(), "a", stderr);
    ::execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
             "--use-pid-file=no", "--system=no", "-F", (dir_ / "padrao.pa").c_str(),
             "--log-target=stderr", static_cast<char*>(nullptr));
    // 127 when pulseaudio cannot be executed, which the loop below sees as an exit during startup.
    _exit(127);
  }
  // Polls every 20 ms for up to 30 s for the socket, the sign that clients can connect; an exited
  // child is reaped and its log thrown, while a timeout leaves the process to the destructor.
  const auto fim = Relogio::now() + std::chrono::seconds(30);
  while (!existeSocket(dir_ / "pulse.sock")) {
    int s;
    if (::waitpid(pid_, &s, WNOHANG) == pid_) {
      // Cleared so para and the destructor do not signal a pid already reaped.
      pid_ = -1;
      throw std::runtime_error("pulseaudio terminou ao iniciar: " + leArquivo(dir_ / "pulseaudio.log"));
    }
    if (Relogio::now() > fim) throw std::runtime_error("pulseaudio não abriu o socket");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

ServidorPulseAudio::~ServidorPulseAudio() {
  if (gravador_ > 0) encerraProcesso(gravador_, SIGKILL);
  // SIGTERM here, a normal stop, unlike the SIGKILL that para uses.
  if (pid_ > 0) encerraProcesso(pid_, SIGTERM);
}

void ServidorPulseAudio::comecaAGravar(int taxa) {
  const std::string arquivo = dir_ / "gravacao.raw";
  // Removing the previous recording keeps its bytes from passing the start check below.
  std::filesystem::remove(arquivo);
  gravador_ = ::fork();
  if (gravador_ < 0) throw std::runtime_error("fork falhou");
  if (gravador_ == 0) {
    ::setenv("PULSE_SERVER", endereco().c_str(), 1);
    const std::string r = "--rate=" + std::to_string(taxa);
    ::execlp("parecord", "parecord", "--raw", "-d", "nulo.monitor", r.c_str(), "--channels=1",
             "--format=s16le", "--latency-msec=10", arquivo.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The monitor gives silence all the time: once some arrives, the
  // recording runs.
  const auto fim = Relogio::now() + std::chrono::seconds(30);
  while (tamanho(arquivo) <= 0) {
    if (Relogio::now() > fim) throw std::runtime_error("parecord não começou a gravar");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<int16_t> ServidorPulseAudio::terminaDeGravar() {
  // SIGINT asks parecord to stop rather than killing it; encerraProcesso also reaps it, so the
  // file is complete when read.
  encerraProcesso(gravador_, SIGINT);
  gravador_ = -1;
  const std::string bytes = leArquivo(dir_ / "gravacao.raw");
  // Two bytes per sample, low byte first: 0x34 then 0x12 give 0x1234; an odd trailing byte is
  // dropped.
  std::vector<int16_t> v(bytes.size() / 2);
  for (std::size_t i = 0; i < v.size(); ++i) {
    v[i] = static_cast<int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return v;
}

}  // namespace teste
