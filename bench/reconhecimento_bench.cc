// What one minute of speech costs to send: bytes on the wire and the time
// spent encoding it, at 16 and at 8 kHz. The speech is real espeak-ng output,
// repeated to 60 s, sent lossless as the service advises.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "reconhecimento/base64.h"
#include "reconhecimento/flac.h"
#include "reconhecimento/reconhecimento.h"
#include "support/servidor_fala.h"

namespace {

using reconhecimento::DadosDeAudio;

// A minute of speech as the client reads it from an espeak-ng WAV (22050 Hz)
// resampled by sox to `taxa` first, so 8 kHz is telephone audio as recorded.
DadosDeAudio umMinutoDeFala(int taxa) {
  std::string base = (std::filesystem::temp_directory_path() /
                      ("falatexo-bench-" + std::to_string(getpid()))).string();
  std::string comando =
      "espeak-ng -v pt-br -w '" + base + ".wav' 'Boa tarde a todos. Hoje vamos falar sobre a "
      "história do Brasil, desde a chegada dos portugueses até a independência, com atenção "
      "especial aos ciclos econômicos do açúcar e do ouro, e ao papel das cidades do litoral na "
      "vida da colônia.' && sox '" + base + ".wav' -r " + std::to_string(taxa) + " '" + base +
      "-taxa.wav'";
  if (std::system(comando.c_str()) != 0) throw std::runtime_error("espeak-ng ou sox falhou");
  DadosDeAudio fala = reconhecimento::Cliente(reconhecimento::Configuracao{}).grava(base + "-taxa.wav");
  std::filesystem::remove(base + ".wav");
  std::filesystem::remove(base + "-taxa.wav");
  DadosDeAudio minuto;
  minuto.taxa = fala.taxa;
  const std::size_t n = 60u * static_cast<std::size_t>(fala.taxa);
  while (minuto.amostras.size() < n)
    minuto.amostras.insert(minuto.amostras.end(), fala.amostras.begin(), fala.amostras.end());
  minuto.amostras.resize(n);
  return minuto;
}

const DadosDeAudio& fala(int taxa) {
  static const DadosDeAudio a16 = umMinutoDeFala(16000);
  static const DadosDeAudio a8 = umMinutoDeFala(8000);
  return taxa == 8000 ? a8 : a16;
}

// FLAC, base64 and the JSON body of one 60 s request, as the client builds it.
void BM_CodificaUmMinuto(benchmark::State& estado) {
  const DadosDeAudio& a = fala(static_cast<int>(estado.range(0)));
  std::size_t flacBytes = 0, corpoBytes = 0;
  for (auto _ : estado) {
    std::string bytes = flac::codifica(a.amostras.data(), a.amostras.size(), a.taxa);
    nlohmann::json config = {{"encoding", "FLAC"}, {"sampleRateHertz", a.taxa}, {"languageCode", "pt-BR"},
                             {"enableAutomaticPunctuation", true}};
    std::string corpo = R"({"config":)" + config.dump() + R"(,"audio":{"content":")";
    base64::acrescenta(corpo, bytes);
    corpo += "\"}}";
    flacBytes = bytes.size();
    corpoBytes = corpo.size();
    benchmark::DoNotOptimize(corpo.data());
  }
  estado.counters["flac_bytes_por_minuto"] = static_cast<double>(flacBytes);
  estado.counters["corpo_bytes_por_minuto"] = static_cast<double>(corpoBytes);
}
BENCHMARK(BM_CodificaUmMinuto)->Arg(16000)->Arg(8000)->Unit(benchmark::kMillisecond);

// The whole client round trip for one minute (two requests of at most 55 s,
// sent together) against the local stand-in, which also decodes them.
void BM_ReconheceUmMinuto(benchmark::State& estado) {
  const DadosDeAudio& a = fala(16000);
  teste::ServidorFala servidor;
  servidor.guardaAmostras(false);
  reconhecimento::Configuracao cfg;
  cfg.url = servidor.url();
  cfg.chave = servidor.chave();
  reconhecimento::Cliente cliente(cfg);
  for (auto _ : estado) benchmark::DoNotOptimize(cliente.reconhece(a, "pt-BR"));
  std::size_t bytes = 0;
  for (const auto& p : servidor.pedidos()) bytes += p.bytesCorpo;
  estado.counters["bytes_enviados_por_minuto"] =
      static_cast<double>(bytes) / static_cast<double>(estado.iterations());
}
BENCHMARK(BM_ReconheceUmMinuto)->Unit(benchmark::kMillisecond);

// Reading a three-minute 44.1 kHz stereo WAV: mix-down and resampling.
void BM_GravaTresMinutosEstereo(benchmark::State& estado) {
  std::string wav = (std::filesystem::temp_directory_path() /
                     ("falatexo-bench-estereo-" + std::to_string(getpid()) + ".wav"))
                        .string();
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(wav.c_str(), SFM_WRITE, &info);
  if (!f) throw std::runtime_error(sf_strerror(nullptr));
  const DadosDeAudio& minuto = fala(16000);
  std::vector<short> quadros(2 * 44100);
  for (long s = 0; s < 180; ++s) {
    for (std::size_t i = 0; i < 44100; ++i)
      quadros[2 * i] = quadros[2 * i + 1] = minuto.amostras[(s % 60) * 16000 + i * 16000 / 44100];
    sf_writef_short(f, quadros.data(), 44100);
  }
  sf_close(f);
  reconhecimento::Cliente cliente(reconhecimento::Configuracao{});
  for (auto _ : estado) benchmark::DoNotOptimize(cliente.grava(wav).amostras.data());
  std::filesystem::remove(wav);
}
BENCHMARK(BM_GravaTresMinutosEstereo)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
