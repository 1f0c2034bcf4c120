/*
 * Reads a recording into mono 16-bit samples at a rate the caller names, a block at a time:
 * channels are averaged, a soxr resampler runs only when the file's rate differs, and a final
 * empty call flushes what the resampler still holds.
 */
#include "reconhecimento/leitura_wav.h"

#include "audio/leitor.h"

#include <soxr.h>

#include <cmath>
#include <memory>

namespace leitura_wav {

namespace {

constexpr size_t kBloco = 8192;

struct SoltaSoxr {
  void operator()(soxr_t s) const { soxr_delete(s); }
};

void acrescenta(std::vector<int16_t>& saida, const float* amostras, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    float v = std::round(amostras[i] * 32768.0f);
    // Scaled by 32768 and clamped into int16, so a full-scale 1.0 becomes 32767.
    saida.push_back(static_cast<int16_t>(v > 32767.0f ? 32767.0f : v < -32768.0f ? -32768.0f : v));
  }
}

}  // namespace

std::vector<int16_t> leMono(const std::string& wav, int taxa) {
  audio::Leitor arquivo(wav);
  const int canais = arquivo.canais();
  const int taxaOrigem = arquivo.taxa();

  std::unique_ptr<soxr, SoltaSoxr> conversor;
  if (taxaOrigem != taxa) {
    soxr_error_t erro = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t qualidade = soxr_quality_spec(SOXR_HQ, 0);
    conversor.reset(soxr_create(taxaOrigem, taxa, 1, &erro, &io, &qualidade, nullptr));
    if (erro) throw Falha("ErroDeAudio", std::string("Não foi possível reamostrar o áudio: ") + erro);
  }

  std::vector<int16_t> saida;
  if (arquivo.quadros() > 0)
    saida.reserve(static_cast<size_t>(static_cast<double>(arquivo.quadros()) * taxa / taxaOrigem) + 16);
  std::vector<float> bloco(static_cast<size_t>(kBloco * canais));
  std::vector<float> mono(kBloco);
  std::vector<float> convertido(static_cast<size_t>(kBloco * (static_cast<double>(taxa) / taxaOrigem)) + 64);

  auto passa = [&](const float* entrada, size_t n) {
    size_t usados = 0;
    do {
      size_t lidos = 0, gerados = 0;
      // A call may consume only part of the input when convertido fills, hence the loop over
      // usados.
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

  size_t lidos;
  while ((lidos = arquivo.le(bloco.data(), kBloco)) > 0) {
    // Runs even for one channel, where dividing by 1 leaves each sample unchanged.
    for (size_t i = 0; i < lidos; ++i) {
      float soma = 0;
      for (int c = 0; c < canais; ++c) soma += bloco[i * static_cast<size_t>(canais) + static_cast<size_t>(c)];
      mono[i] = soma / static_cast<float>(canais);
    }
    if (conversor) passa(mono.data(), lidos);
    else acrescenta(saida, mono.data(), lidos);
  }
  // Without this flush the tail still inside the resampler would be lost.
  if (conversor) passa(nullptr, 0);
  return saida;
}

}  // namespace leitura_wav
