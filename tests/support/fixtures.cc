/*
 * Builds what tests run against: temporary folders, WAV files written with libsndfile, audio made
 * by external tools (espeak-ng, lame, sox, ffmpeg), whole-file reads and writes, and child process
 * control. executa runs external programs by forking, silencing the child's streams and waiting,
 * and executaOuFalha turns a nonzero status into an exception naming the command. The WAV writers
 * share EscritorDeWav, which holds a libsndfile handle until fecha or destruction. criaWavMarcado
 * and inicioMarcadoMs form a pair: each five-second block's loudness encodes its position, so a
 * test can tell where a cut of the file starts.
 */
#include "support/fixtures.h"

#include <sys/stat.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <numbers>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

namespace teste {

namespace {

// Joined with single spaces for error messages only; arguments containing spaces are not quoted.
std::string linhaDeComando(const std::vector<std::string>& argv) {
  std::string linha;
  for (const auto& a : argv) {
    if (!linha.empty()) linha += ' ';
    linha += a;
  }
  return linha;
}

void executaOuFalha(const std::vector<std::string>& argv) {
  int status = executa(argv);
  if (status != 0)
    throw std::runtime_error("comando falhou (saída " + std::to_string(status) +
                             "): " + linhaDeComando(argv));
}

}  // namespace

DirTemp::DirTemp() {
  char modelo[] = "/tmp/falatexo-teste.XXXXXX";
  if (!mkdtemp(modelo))
    throw std::system_error(errno, std::generic_category(), "mkdtemp /tmp/falatexo-teste");
  caminho_ = modelo;
}

// The error_code overloads keep the destructor from throwing. Owner permissions are added to every
// folder first because entries inside a folder without write permission cannot be removed.
DirTemp::~DirTemp() {
  std::error_code ec;
  // A test may have left a read-only folder behind; give write back so it can go.
  for (auto it = std::filesystem::recursive_directory_iterator(caminho_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  std::filesystem::permissions(caminho_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(caminho_, ec);
}

// Returns the exit status, 128 plus the signal number for a killed child, or 127 when execvp
// fails, for example when the program is not found. Any output goes to /dev/null.
int executa(const std::vector<std::string>& argv) {
  if (argv.empty()) throw std::invalid_argument("executa: nenhum programa");
  std::vector<char*> args;
  // execvp takes non-const char pointers. The strings stay alive because argv outlives the call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0)
    throw std::system_error(errno, std::generic_category(), "fork: " + linhaDeComando(argv));
  if (pid == 0) {
    int nulo = open("/dev/null", O_RDWR);
    if (nulo >= 0) {
      dup2(nulo, STDIN_FILENO);
      dup2(nulo, STDOUT_FILENO);
      dup2(nulo, STDERR_FILENO);
    }
    execvp(args[0], args.data());
    // _exit skips the copied parent's atexit handlers and stdio buffers in the child.
    _exit(127);
  }
  int status = 0;
  // Retried on EINTR so a signal arriving in the parent does not abandon the child.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      throw std::system_error(errno, std::generic_category(), "waitpid: " + linhaDeComando(argv));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

void criaFala(const std::string& wav, const std::string& texto, const std::string& voz) {
  executaOuFalha({"espeak-ng", "-v", voz, "-w", wav, texto});
}

void criaMp3(const std::string& wav, const std::string& mp3) {
  executaOuFalha({"lame", "--quiet", wav, mp3});
}

EscritorDeWav::EscritorDeWav(const std::string& wav, int taxa, int canais) : wav_(wav), canais_(canais) {
  SF_INFO info{};
  info.samplerate = taxa;
  info.channels = canais;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  arquivo_ = sf_open(wav.c_str(), SFM_WRITE, &info);
  if (!arquivo_) throw std::runtime_error("EscritorDeWav " + wav + ": " + sf_strerror(nullptr));
}

EscritorDeWav::~EscritorDeWav() {
  if (arquivo_) sf_close(static_cast<SNDFILE*>(arquivo_));
}

// Counts are frames, one sample per channel each. A short write throws with libsndfile's message.
void EscritorDeWav::escreve(const short* amostras, long long quadros) {
  if (sf_writef_short(static_cast<SNDFILE*>(arquivo_), amostras, quadros) != quadros)
    throw std::runtime_error("EscritorDeWav " + wav_ + ": " + sf_strerror(static_cast<SNDFILE*>(arquivo_)));
}

// The sample count is divided by the channel count; samples past the last whole frame are not
// written.
void EscritorDeWav::escreve(const std::vector<short>& amostras) {
  escreve(amostras.data(), static_cast<long long>(amostras.size()) / canais_);
}

// The handle is cleared before closing, so the destructor never closes it again, even when this
// close fails and throws.
void EscritorDeWav::fecha() {
  SNDFILE* f = static_cast<SNDFILE*>(arquivo_);
  arquivo_ = nullptr;
  if (sf_close(f) != 0) throw std::runtime_error("EscritorDeWav " + wav_ + ": falha ao fechar");
}

void escreveWav(const std::string& wav, const std::vector<short>& amostras, int taxa, int canais) {
  EscritorDeWav escritor(wav, taxa, canais);
  escritor.escreve(amostras);
  escritor.fecha();
}

// A 440 Hz sine at amplitude 3000, written in blocks of 65536 frames. The phase index wraps every
// taxa frames, and 440 whole cycles fit in a second, so the wave stays continuous. For example,
// 1500 ms at 16000 Hz is 24000 frames, which fits in one block.
void criaWav(const std::string& wav, long long ms, int taxa, int canais) {
  EscritorDeWav escritor(wav, taxa, canais);
  const long long total = ms * taxa / 1000;
  const long long bloco = 65536;
  std::vector<short> amostras(static_cast<size_t>(bloco * canais));
  const double passo = 2.0 * std::numbers::pi * 440.0 / taxa;
  for (long long feito = 0; feito < total;) {
    long long n = std::min(bloco, total - feito);
    for (long long i = 0; i < n; ++i) {
      auto v = static_cast<short>(3000.0 * std::sin(passo * static_cast<double>((feito + i) % taxa)));
      for (int c = 0; c < canais; ++c) amostras[static_cast<size_t>(i * canais + c)] = v;
    }
    escritor.escreve(amostras.data(), n);
    feito += n;
  }
  escritor.fecha();
}

// Samples are made at 16 per ms with a 16000 Hz phase. Each 80000-sample block is 5 s and adds 100
// to the amplitude, so the block at 15 s has amplitude 1300. The 25-minute cap means 300 blocks,
// with a top amplitude of 30900, within the 16-bit range.
void criaWavMarcado(const std::string& wav, long long ms) {
  if (ms > 25 * 60000) throw std::runtime_error("criaWavMarcado: longo demais");
  EscritorDeWav escritor(wav);
  const long long total = ms * 16;
  std::vector<short> amostras(80000);  // one block
  const double passo = 2.0 * std::numbers::pi * 440.0 / 16000;
  for (long long feito = 0; feito < total;) {
    const long long n = std::min<long long>(80000, total - feito);
    const double amplitude = 1000.0 + 100.0 * static_cast<double>(feito / 80000);
    for (long long i = 0; i < n; ++i)
      amostras[static_cast<size_t>(i)] =
          static_cast<short>(amplitude * std::sin(passo * static_cast<double>((feito + i) % 16000)));
    escritor.escreve(amostras.data(), n);
    feito += n;
  }
  escritor.fecha();
}

// Peak of at most the first 64 samples; 0 for an empty vector.
int picoInicial(const std::vector<short>& amostras) {
  int pico = 0;
  for (size_t i = 0; i < std::min<size_t>(64, amostras.size()); ++i) pico = std::max(pico, std::abs(int{amostras[i]}));
  return pico;
}

// The inverse of criaWavMarcado's marking: a peak of 1300 gives (1300 - 1000) / 100 = 3, so 15000
// ms. Rounding absorbs a peak slightly under the block's amplitude, and any peak below 1000 clamps
// to 0.
long long inicioMarcadoMs(const std::vector<short>& amostras) {
  return std::max(0LL, std::llround((picoInicial(amostras) - 1000) / 100.0)) * 5000;
}

// Intermediate files sit beside the target and are removed afterwards. The one-minute MP3 is
// encoded once, and its bytes are repeated minutos times.
void criaMp3Longo(const std::string& mp3, int minutos) {
  const std::string minuto = mp3 + ".minuto.mp3", wav = mp3 + ".minuto.wav";
  executaOuFalha({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "60", "pinknoise",
                  "vol", "0.3"});
  // No info tag: repeated, it would sit in the middle of the stream.
  executaOuFalha({"lame", "--quiet", "-t", "-b", "128", wav, minuto});
  const std::string quadros = leArquivo(minuto);
  std::string todo;
  for (int i = 0; i < minutos; ++i) todo += quadros;
  escreveArquivo(mp3, todo);
  std::filesystem::remove(minuto);
  std::filesystem::remove(wav);
}

void criaOpusLongo(const std::string& webm, int minutos) {
  const std::string minuto = webm + ".minuto.opus";
  executaOuFalha({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                  "sine=frequency=300:sample_rate=48000:duration=60", "-c:a", "libopus", "-b:a", "24k",
                  minuto});
  // -stream_loop repeats the input minutos - 1 extra times, for minutos minutes in all. It is
  // copied into WebM without re-encoding.
  executaOuFalha({"ffmpeg", "-nostdin", "-v", "error", "-y", "-stream_loop", std::to_string(minutos - 1),
                  "-i", minuto, "-c", "copy", "-f", "webm", webm});
  std::filesystem::remove(minuto);
}

// Decodes to mono 16-bit raw, so two bytes per frame: one second at 48000 Hz is 96000 bytes, or
// 48000 frames.
long long quadrosPeloFfmpeg(const std::string& arquivo) {
  const std::string bruto = arquivo + ".quadros.raw";
  executaOuFalha({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", arquivo, "-f", "s16le", "-ac", "1", bruto});
  const auto bytes = static_cast<long long>(std::filesystem::file_size(bruto));
  std::filesystem::remove(bruto);
  return bytes / 2;
}

// A missing or unreadable file reads as "", the same as an empty one.
std::string leArquivo(const std::string& caminho) {
  std::ifstream in(caminho, std::ios::binary);
  if (!in) return "";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Closing before the check catches a failure in the final flush.
void escreveArquivo(const std::string& caminho, const std::string& bytes) {
  std::ofstream out(caminho, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("escreveArquivo: não consegui escrever " + caminho);
}

// Sends the signal and polls every 20 ms for up to 10 s, then sends SIGKILL and waits blocking, so
// the child is reaped either way.
void encerraProcesso(pid_t pid, int sinal) {
  ::kill(pid, sinal);
  const auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int s;
  while (::waitpid(pid, &s, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > fim) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &s, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool existeSocket(const std::string& caminho) {
  struct stat st {};
  return ::stat(caminho.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// lstat does not follow links, so a link to a missing target still counts as existing;
// existeSocket's stat does follow them.
bool existe(const std::string& caminho) {
  struct stat st;
  return lstat(caminho.c_str(), &st) == 0;
}

// True only for antes, then one or two digits, then " por cento.". With antes "Convertido ",
// "Convertido 45 por cento." gives p = "45" and passes, while "100" or an empty middle fails.
bool ePorCento(const std::string& frase, const std::string& antes) {
  const std::string depois = " por cento.";
  if (frase.size() < antes.size() + depois.size() + 1 || frase.rfind(antes, 0) != 0 ||
      frase.compare(frase.size() - depois.size(), depois.size(), depois) != 0)
    return false;
  const std::string p = frase.substr(antes.size(), frase.size() - antes.size() - depois.size());
  return p.size() <= 2 && std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace teste
