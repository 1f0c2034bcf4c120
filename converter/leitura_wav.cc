/*
 * Reads a WAV-family file into 16-bit mono samples at the rate `taxa`. libsndfile opens the file
 * and delivers float frames in blocks of kBloco. The channels of each frame are averaged into one
 * sample. When the file's rate differs from `taxa`, the block then goes through a soxr resampler,
 * and the result is scaled and clamped into the output. Both handles are held by unique_ptr
 * deleters, so every throw closes them. The resampler is flushed with a null input after the last
 * block; without that its trailing samples would be lost.
 */
#include "converter/leitura_wav.h"

#include <sndfile.h>
#include <soxr.h>

#include <cmath>
#include <memory>

namespace leitura_wav {

namespace {

// Frames per read; the interleaved, mono and resampled buffers are all sized from it.
constexpr sf_count_t kBloco = 8192;

struct FechaSf {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
struct SoltaSoxr {
  void operator()(soxr_t s) const { soxr_delete(s); }
};

// Only the container type bits decide. libsndfile converts whatever sample encoding is inside to
// float on read.
bool ehWav(int formato) {
  switch (formato & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
    case SF_FORMAT_W64:
      return true;
    default:
      return false;
  }
}

// Scales float samples to int16 with rounding and clamps values out of range: 1.0 becomes 32768
// and is clamped to 32767, while -1.0 gives exactly -32768.
void acrescenta(std::vector<int16_t>& saida, const float* amostras, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    float v = std::round(amostras[i] * 32768.0f);
    saida.push_back(static_cast<int16_t>(v > 32767.0f ? 32767.0f : v < -32768.0f ? -32768.0f : v));
  }
}

}  // namespace

std::vector<int16_t> leMono(const std::string& wav, int taxa) {
  SF_INFO info{};
  std::unique_ptr<SNDFILE, FechaSf> arquivo(sf_open(wav.c_str(), SFM_READ, &info));
  if (!arquivo)
    throw Falha("ErroDeAudio", "Não foi possível abrir o arquivo de áudio " + wav + ": " +
                                   sf_strerror(nullptr));
  if (!ehWav(info.format))
    throw Falha("ErroDeAudio", "O arquivo " + wav + " não é um arquivo WAV.");
  if (info.channels < 1 || info.samplerate < 1)
    throw Falha("ErroDeAudio", "O arquivo " + wav + " não tem um formato de áudio válido.");

  std::unique_ptr<soxr, SoltaSoxr> conversor;
  if (info.samplerate != taxa) {
    soxr_error_t erro = nullptr;
    // Only one channel is resampled, because the channels are averaged before they reach soxr.
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t qualidade = soxr_quality_spec(SOXR_HQ, 0);
    conversor.reset(soxr_create(info.samplerate, taxa, 1, &erro, &io, &qualidade, nullptr));
    if (erro) throw Falha("ErroDeAudio", std::string("Não foi possível reamostrar o áudio: ") + erro);
  }

  std::vector<int16_t> saida;
  // Output size estimate: 44100 frames at 44100 Hz resampled to 16000 reserves 16000 + 16 samples,
  // the slack covering rounding.
  if (info.frames > 0)
    saida.reserve(static_cast<size_t>(static_cast<double>(info.frames) * taxa / info.samplerate) + 16);
  std::vector<float> bloco(static_cast<size_t>(kBloco * info.channels));
  std::vector<float> mono(kBloco);
  // Room for one block's resampled output plus a margin. If soxr has more to give than fits, passa
  // calls again until all input is used.
  std::vector<float> convertido(static_cast<size_t>(kBloco * (static_cast<double>(taxa) / info.samplerate)) + 64);

  // Feeds n mono samples to soxr and appends whatever it emits. With a null `entrada` it flushes
  // instead, repeating until a call yields nothing.
  auto passa = [&](const float* entrada, size_t n) {
    size_t usados = 0;
    do {
      size_t lidos = 0, gerados = 0;
      soxr_error_t erro = soxr_process(conversor.get(), entrada ? entrada + usados : nullptr,
                                       n - usados, &lidos, convertido.data(), convertido.size(),
                                       &gerados);
      if (erro) throw Falha("ErroDeAudio", std::string("Não foi possível reamostrar o áudio: ") + erro);
      acrescenta(saida, convertido.data(), gerados);
      usados += lidos;
      // At the end (no input) keep draining until the resampler is empty.
      if (!entrada && gerados == 0) break;
    } while (usados < n || !entrada);
  };

  sf_count_t lidos;
  while ((lidos = sf_readf_float(arquivo.get(), bloco.data(), kBloco)) > 0) {
    for (sf_count_t i = 0; i < lidos; ++i) {
      float soma = 0;
      // Downmix of frame i: for stereo, 0.5 and -0.1 give 0.2.
      for (int c = 0; c < info.channels; ++c) soma += bloco[static_cast<size_t>(i * info.channels + c)];
      mono[static_cast<size_t>(i)] = soma / static_cast<float>(info.channels);
    }
    if (conversor) passa(mono.data(), static_cast<size_t>(lidos));
    else acrescenta(saida, mono.data(), static_cast<size_t>(lidos));
  }
  // sf_readf_float returns 0 both at the end of the file and on error, so the error state is
  // checked only after the loop.
  if (sf_error(arquivo.get()) != SF_ERR_NO_ERROR)
    throw Falha("ErroDeAudio", "Erro ao ler o arquivo de áudio " + wav + ": " + sf_strerror(arquivo.get()));
  if (conversor) passa(nullptr, 0);
  return saida;
}

}  // namespace leitura_wav
