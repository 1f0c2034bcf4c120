/*
 * Decodes a recording block by block into mono 16-bit samples at the sending rate. Each block of
 * frames is averaged across channels, passed through a soxr resampler only when the file's rate
 * differs from taxaDeEnvio's, and rounded into the growing result. The resampler keeps history
 * between calls, so blocks must go in order and a final call with no input drains it.
 */
#include "reconhecimento/leitura.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "audio/leitor.h"

using comum::Falha;
using comum::TipoDeFalha;

namespace leitura {

namespace {

constexpr size_t kBloco = 8192;

struct SoltaSoxr {
  void operator()(soxr_t s) const { soxr_delete(s); }
};

// Float samples are the source's scaled by 1/32768, so for a 16-bit source
// this gives back its own samples exactly.
void acrescenta(std::vector<int16_t>& saida, const float* amostras, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // Scaled back and clamped, so a float of exactly 1.0, which rounds to 32768, ends as 32767.
    float v = std::round(amostras[i] * 32768.0f);
    saida.push_back(static_cast<int16_t>(v > 32767.0f ? 32767.0f : v < -32768.0f ? -32768.0f : v));
  }
}

}  // namespace

int taxaDeEnvio(int taxaDoArquivo) {
  // For example 44,100 Hz gives 16,000, 11,025 stays 11,025, and 6,000 is raised to 8,000.
  if (taxaDoArquivo >= 16000) return 16000;
  if (taxaDoArquivo >= 8000) return taxaDoArquivo;
  return 8000;
}

Audio le(const std::string& arquivo) {
  audio::Leitor leitor(arquivo);
  return le(leitor);
}

Audio le(audio::Leitor& leitor) {
  const int canais = leitor.canais();
  const int taxaOrigem = leitor.taxa();
  Audio resultado;
  resultado.taxa = taxaDeEnvio(taxaOrigem);
  const int taxa = resultado.taxa;
  std::vector<int16_t>& saida = resultado.amostras;

  // Held in a unique_ptr so an exception thrown while reading still frees the resampler.
  std::unique_ptr<soxr, SoltaSoxr> conversor;
  if (taxaOrigem != taxa) {
    soxr_error_t erro = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t qualidade = soxr_quality_spec(SOXR_HQ, 0);
    conversor.reset(soxr_create(taxaOrigem, taxa, 1, &erro, &io, &qualidade, nullptr));
    if (erro) throw Falha(TipoDeFalha::ErroDeAudio, std::string("Não foi possível reamostrar o áudio: ") + erro);
  }

  if (leitor.quadros() > 0)
    saida.reserve(static_cast<size_t>(static_cast<double>(leitor.quadros()) * taxa / taxaOrigem) + 16);
  std::vector<float> bloco(static_cast<size_t>(kBloco * canais));
  std::vector<float> mono(kBloco);
  // Room for one soxr call's output, not the whole block's, since passa loops until its input is
  // used; from 44,100 Hz to 16,000 that is 2,972 plus 64 samples.
  std::vector<float> convertido(static_cast<size_t>(kBloco * (static_cast<double>(taxa) / taxaOrigem)) + 64);

  auto passa = [&](const float* entrada, size_t n) {
    size_t usados = 0;
    do {
      size_t lidos = 0, gerados = 0;
      // A null input tells soxr the stream has ended, so it returns what it still holds.
      soxr_error_t erro = soxr_process(conversor.get(), entrada ? entrada + usados : nullptr,
                                       n - usados, &lidos, convertido.data(), convertido.size(),
                                       &gerados);
      if (erro) throw Falha(TipoDeFalha::ErroDeAudio, std::string("Não foi possível reamostrar o áudio: ") + erro);
      acrescenta(saida, convertido.data(), gerados);
      usados += lidos;
      // At the end (no input) keep draining until the resampler is empty.
      if (!entrada && gerados == 0) break;
    } while (usados < n || !entrada);
  };

  size_t lidos;
  while ((lidos = leitor.le(bloco.data(), kBloco)) > 0) {
    if (canais == 1) {
      std::copy_n(bloco.begin(), lidos, mono.begin());
    } else {
      for (size_t i = 0; i < lidos; ++i) {
        float soma = 0;
        // Frames are interleaved: channel c of frame i lies at i*canais+c.
        for (int c = 0; c < canais; ++c) soma += bloco[i * static_cast<size_t>(canais) + static_cast<size_t>(c)];
        mono[i] = soma / static_cast<float>(canais);
      }
    }
    if (conversor) passa(mono.data(), lidos);
    else acrescenta(saida, mono.data(), lidos);
  }
  if (conversor) passa(nullptr, 0);
  return resultado;
}

}  // namespace leitura
