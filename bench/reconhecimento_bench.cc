// What one minute of speech costs to send: bytes on the wire and the time
// spent encoding it. The speech is real espeak-ng output, repeated to 60 s.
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

const DadosDeAudio& umMinutoDeFala() {
  static const DadosDeAudio audio = [] {
    std::string wav = (std::filesystem::temp_directory_path() /
                       ("falatexo-bench-" + std::to_string(getpid()) + ".wav"))
                          .string();
    std::string comando =
        "espeak-ng -v pt-br -w '" + wav +
        "' 'Boa tarde a todos. Hoje vamos falar sobre a história do Brasil, desde a chegada dos "
        "portugueses até a independência, com atenção especial aos ciclos econômicos do açúcar e "
        "do ouro, e ao papel das cidades do litoral na vida da colônia.'";
    if (std::system(comando.c_str()) != 0) throw std::runtime_error("espeak-ng falhou");
    DadosDeAudio fala = reconhecimento::Cliente(reconhecimento::Configuracao{}).grava(wav);
    std::filesystem::remove(wav);
    DadosDeAudio minuto;
    while (minuto.amostras.size() < 60u * DadosDeAudio::kTaxa)
      minuto.amostras.insert(minuto.amostras.end(), fala.amostras.begin(), fala.amostras.end());
    minuto.amostras.resize(60u * DadosDeAudio::kTaxa);
    return minuto;
  }();
  return audio;
}

// FLAC, base64 and the JSON body of one 60 s request, as the client builds it.
void BM_CodificaUmMinuto(benchmark::State& estado) {
  const DadosDeAudio& a = umMinutoDeFala();
  std::size_t flacBytes = 0, corpoBytes = 0;
  for (auto _ : estado) {
    std::string bytes = flac::codifica(a.amostras.data(), a.amostras.size(), DadosDeAudio::kTaxa);
    nlohmann::json corpo = {{"config", {{"encoding", "FLAC"}, {"sampleRateHertz", 16000}, {"languageCode", "pt-BR"}}},
                            {"audio", {{"content", base64::codifica(bytes)}}}};
    std::string texto = corpo.dump();
    flacBytes = bytes.size();
    corpoBytes = texto.size();
    benchmark::DoNotOptimize(texto.data());
  }
  estado.counters["flac_bytes_por_minuto"] = static_cast<double>(flacBytes);
  estado.counters["corpo_bytes_por_minuto"] = static_cast<double>(corpoBytes);
}
BENCHMARK(BM_CodificaUmMinuto)->Unit(benchmark::kMillisecond);

// The whole client round trip for one minute (two requests of at most 55 s)
// against the local fake service, which also decodes what it receives.
void BM_ReconheceUmMinuto(benchmark::State& estado) {
  const DadosDeAudio& a = umMinutoDeFala();
  teste::ServidorFala servidor;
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
  const DadosDeAudio& fala = umMinutoDeFala();
  std::vector<short> quadros(2 * 44100);
  for (long s = 0; s < 180; ++s) {
    for (std::size_t i = 0; i < 44100; ++i)
      quadros[2 * i] = quadros[2 * i + 1] = fala.amostras[(s % 60) * 16000 + i * 16000 / 44100];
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
