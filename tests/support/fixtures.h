// Fixtures that tests make for themselves: a scratch directory, speech from
// espeak-ng, MP3 from lame, WAV files written sample by sample or of exact
// length.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace teste {

// A fresh directory under /tmp, removed with everything in it at the end.
class DirTemp {
 public:
  DirTemp();
  ~DirTemp();
  DirTemp(const DirTemp&) = delete;
  DirTemp& operator=(const DirTemp&) = delete;
  const std::string& caminho() const { return caminho_; }
  std::string operator/(const std::string& nome) const { return caminho_ + "/" + nome; }

 private:
  std::string caminho_;
};

// Runs a program (no shell) and returns its exit status.
int executa(const std::vector<std::string>& argv);

// espeak-ng speaks `texto` into a WAV file.
void criaFala(const std::string& wav, const std::string& texto, const std::string& voz = "pt-br");
// lame encodes a WAV as MP3.
void criaMp3(const std::string& wav, const std::string& mp3);
// A 16-bit PCM WAV, mono at 16 kHz unless told otherwise, written a block
// of samples (interleaved by channel) at a time, so a long recording is
// never held whole. Throws std::runtime_error naming the file when it
// cannot be written.
class EscritorDeWav {
 public:
  explicit EscritorDeWav(const std::string& wav, int taxa = 16000, int canais = 1);
  ~EscritorDeWav();  // closes the file if fecha was not called
  EscritorDeWav(const EscritorDeWav&) = delete;
  EscritorDeWav& operator=(const EscritorDeWav&) = delete;
  void escreve(const short* amostras, long long quadros);
  void escreve(const std::vector<short>& amostras);  // whole frames
  void fecha();

 private:
  std::string wav_;
  int canais_;
  void* arquivo_;
};
// The same, all at once.
void escreveWav(const std::string& wav, const std::vector<short>& amostras, int taxa = 16000, int canais = 1);
// A 16-bit PCM WAV of exactly `ms` milliseconds of a quiet tone.
void criaWav(const std::string& wav, long long ms, int taxa = 16000, int canais = 1);
// The same tone at 16 kHz, mono, whose loudness says where a stretch of it
// comes from: 5-second blocks, block k at amplitude 1000 + 100 k (up to 25
// minutes), so a stand-in can tell a piece's place whatever order pieces
// arrive in.
void criaWavMarcado(const std::string& wav, long long ms);
// The loudest of the first 64 samples (a stretch's mark); 0 when none.
int picoInicial(const std::vector<short>& amostras);
// Where a stretch of criaWavMarcado's recording starts, to its block (ms).
long long inicioMarcadoMs(const std::vector<short>& amostras);
// An MP3 of `minutos` minutes of 44.1 kHz stereo noise at 128 kbit/s, made
// by encoding one minute and repeating its frames, so a long one is cheap.
void criaMp3Longo(const std::string& mp3, int minutos);
// Opus in WebM (as browsers record) of `minutos` minutes of a 48 kHz tone,
// made by encoding one minute and repeating its packets: a recording whose
// length only decoding it whole tells, cheap to make.
void criaOpusLongo(const std::string& opus, int minutos);
// Frames the ffmpeg program decodes from `arquivo`: what its decoder
// yields, priming and padding handled as the container says.
long long quadrosPeloFfmpeg(const std::string& arquivo);
// Sends `sinal` to a child and reaps it; SIGKILL after 10 s if it lingers.
void encerraProcesso(pid_t pid, int sinal);
// Whether a socket stands under the name (a server's sign that it listens).
bool existeSocket(const std::string& caminho);
// Whether anything (a file, a folder, a link) stands under the name.
bool existe(const std::string& caminho);
// Bytes of a file ("" if it cannot be read) and writing bytes to one.
std::string leArquivo(const std::string& caminho);
void escreveArquivo(const std::string& caminho, const std::string& bytes);

// "<antes>P por cento." with P a whole percent below 100.
bool ePorCento(const std::string& frase, const std::string& antes);

}  // namespace teste
