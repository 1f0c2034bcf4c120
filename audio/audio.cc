#include "audio/audio.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "audio/quadros_mp3.h"
#include "audio/saida_wav.h"

namespace audio {

namespace {

// Enough to keep reads and writes efficient, small enough (about a second
// and a half of 48 kHz stereo) that memory never depends on length.
constexpr sf_count_t kBloco = 65536;

[[noreturn]] void falha(const std::string& mensagem) { throw Falha("ErroDeAudio", mensagem); }

class Entrada {
 public:
  Entrada(const std::string& caminho, const char* oQue) : caminho_(caminho) {
    arquivo_ = sf_open(caminho.c_str(), SFM_READ, &info_);
    if (!arquivo_) {
      struct stat st{};
      if (stat(caminho.c_str(), &st) != 0)
        falha(std::string("Não foi possível abrir ") + oQue + " " + caminho + ": " + std::strerror(errno));
      if (S_ISREG(st.st_mode) && st.st_size == 0)
        falha(std::string("Não foi possível abrir ") + oQue + " " + caminho + ": o arquivo está vazio.");
      falha(std::string("Não foi possível abrir ") + oQue + " " + caminho + ": " + sf_strerror(nullptr));
    }
  }
  ~Entrada() { sf_close(arquivo_); }
  Entrada(const Entrada&) = delete;
  Entrada& operator=(const Entrada&) = delete;

  SNDFILE* operator*() const { return arquivo_; }
  const SF_INFO& info() const { return info_; }
  const std::string& caminho() const { return caminho_; }

  // A read that came back short is the end of the file only when the
  // library reports no error; otherwise the rest of the audio is lost.
  void verificaLeitura(const char* oQue) const {
    if (sf_error(arquivo_) != SF_ERR_NO_ERROR)
      falha(std::string("Erro ao ler ") + oQue + " " + caminho_ + ": " + sf_strerror(arquivo_));
  }

 private:
  std::string caminho_;
  SF_INFO info_{};
  SNDFILE* arquivo_ = nullptr;
};

bool ehWav(const SF_INFO& info) {
  int tipo = info.format & SF_FORMAT_TYPEMASK;
  return tipo == SF_FORMAT_WAV || tipo == SF_FORMAT_WAVEX || tipo == SF_FORMAT_RF64;
}

void exigeWav(const Entrada& e) {
  if (!ehWav(e.info()))
    falha("O arquivo " + e.caminho() + " não é um arquivo WAV.");
  if (e.info().samplerate <= 0 || e.info().channels <= 0)
    falha("O arquivo WAV " + e.caminho() + " tem um cabeçalho inválido.");
}

// floor(a * b / c) without overflowing for any frame count a file can hold.
long long escala(long long a, long long b, long long c) {
  return a / c * b + a % c * b / c;
}

bool subtipoReal(const SF_INFO& info) {
  int sub = info.format & SF_FORMAT_SUBMASK;
  return sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
}

template <typename T>
sf_count_t le(SNDFILE* f, T* dados, sf_count_t n) {
  if constexpr (std::is_same_v<T, int>) return sf_readf_int(f, dados, n);
  else return sf_readf_double(f, dados, n);
}

template <typename T>
void copiaTrecho(Entrada& e, sf_count_t inicio, sf_count_t n, SaidaWav& saida) {
  if (n > 0 && sf_seek(*e, inicio, SEEK_SET) != inicio)
    falha("Não foi possível posicionar a leitura de " + e.caminho() + ": " + sf_strerror(*e));
  std::vector<T> bloco(static_cast<size_t>(kBloco * e.info().channels));
  while (n > 0) {
    sf_count_t pedido = std::min(n, kBloco);
    sf_count_t lido = le(*e, bloco.data(), pedido);
    if (lido != pedido) {
      e.verificaLeitura("o WAV");
      falha("O WAV " + e.caminho() + " terminou antes do trecho pedido.");
    }
    saida.escreve(bloco.data(), lido);
    n -= lido;
  }
}

}  // namespace

void mp3ParaWav(const std::string& mp3, const std::string& wav) {
  verificaQuadrosMp3(mp3);

  Entrada entrada(mp3, "o MP3");
  const SF_INFO& info = entrada.info();
  if ((info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG)
    falha("O arquivo " + mp3 + " não é um MP3.");
  if (info.frames <= 0) falha("O MP3 " + mp3 + " não contém áudio.");
  if (info.samplerate < 8000 || info.samplerate > 48000 || info.channels < 1 || info.channels > 2)
    falha("O MP3 " + mp3 + " tem formato inválido: " + std::to_string(info.samplerate) + " Hz, " +
          std::to_string(info.channels) + " canais.");

  SF_INFO formato{};
  formato.samplerate = info.samplerate;
  formato.channels = info.channels;
  formato.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SaidaWav saida(wav, formato);

  // Decoding and writing each take a core: the writer works on one block
  // while the decoder fills the next, with at most three blocks alive.
  std::vector<std::vector<float>> blocos(3, std::vector<float>(static_cast<size_t>(kBloco * info.channels)));
  std::deque<std::pair<int, sf_count_t>> cheios;  // block index, frames
  std::deque<int> livres{0, 1, 2};
  std::mutex trava;
  std::condition_variable mudou;
  bool fim = false;
  std::exception_ptr erroEscrita;

  std::thread escritor([&] {
    for (;;) {
      std::pair<int, sf_count_t> proximo;
      {
        std::unique_lock l(trava);
        mudou.wait(l, [&] { return !cheios.empty() || fim; });
        if (cheios.empty()) return;
        proximo = cheios.front();
        cheios.pop_front();
      }
      try {
        saida.escreve(blocos[static_cast<size_t>(proximo.first)].data(), proximo.second);
      } catch (...) {
        std::lock_guard l(trava);
        erroEscrita = std::current_exception();
        cheios.clear();
        mudou.notify_all();
        return;
      }
      std::lock_guard l(trava);
      livres.push_back(proximo.first);
      mudou.notify_all();
    }
  });

  // Whatever way this function leaves, the writer is told to stop and joined.
  auto encerra = [&] {
    {
      std::lock_guard l(trava);
      fim = true;
      mudou.notify_all();
    }
    if (escritor.joinable()) escritor.join();
  };
  struct AoSair {
    std::function<void()> f;
    ~AoSair() { f(); }
  } aoSair{encerra};

  sf_count_t total = 0;
  for (;;) {
    int livre;
    {
      std::unique_lock l(trava);
      mudou.wait(l, [&] { return !livres.empty() || erroEscrita; });
      if (erroEscrita) break;
      livre = livres.front();
      livres.pop_front();
    }
    sf_count_t lido = sf_readf_float(*entrada, blocos[static_cast<size_t>(livre)].data(), kBloco);
    std::lock_guard l(trava);
    if (lido > 0) {
      cheios.emplace_back(livre, lido);
      total += lido;
      mudou.notify_all();
    } else {
      livres.push_back(livre);
    }
    if (lido < kBloco) break;
  }
  encerra();
  if (erroEscrita) std::rethrow_exception(erroEscrita);
  entrada.verificaLeitura("o MP3");
  if (total == 0) falha("O MP3 " + mp3 + " não contém áudio que possa ser decodificado.");
  saida.conclui();
}

long long duracaoMs(const std::string& wav) {
  Entrada entrada(wav, "o WAV");
  exigeWav(entrada);
  return escala(entrada.info().frames, 1000, entrada.info().samplerate);
}

void cortaWav(const std::string& wav, long long inicioMs, long long fimMs,
              const std::string& destino) {
  if (inicioMs < 0 || fimMs < inicioMs)
    falha("Trecho inválido para cortar " + wav + ": de " + std::to_string(inicioMs) + " a " +
          std::to_string(fimMs) + " ms.");
  Entrada entrada(wav, "o WAV");
  exigeWav(entrada);
  const SF_INFO& info = entrada.info();
  sf_count_t inicio = escala(inicioMs, info.samplerate, 1000);
  sf_count_t fim = escala(fimMs, info.samplerate, 1000);
  if (fim > info.frames)
    falha("O trecho de " + std::to_string(inicioMs) + " a " + std::to_string(fimMs) +
          " ms passa do fim de " + wav + " (" +
          std::to_string(escala(info.frames, 1000, info.samplerate)) + " ms).");

  SF_INFO formato{};
  formato.samplerate = info.samplerate;
  formato.channels = info.channels;
  formato.format = info.format;
  SaidaWav saida(destino, formato);
  if (subtipoReal(info))
    copiaTrecho<double>(entrada, inicio, fim - inicio, saida);
  else
    copiaTrecho<int>(entrada, inicio, fim - inicio, saida);
  saida.conclui();
}

}  // namespace audio
