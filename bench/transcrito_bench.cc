// Wrapping and writing 10 MB of Portuguese text; the target is under 1 s.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

#include "saida/quebra_texto.h"
#include "saida/transcrito.h"

namespace {

// Accented words, hyphenated words, punctuation, line feeds and the odd tab,
// drawn by a fixed generator so every run wraps the same text.
std::string textoPortugues(std::size_t bytes) {
  static const char* const palavras[] = {
      "ação",  "coração", "não",        "órgão",     "também", "você",    "é",
      "de",    "que",     "guarda-chuva", "mão-de-obra", "e-mail", "covid-19", "informação",
      "à",     "pública", "saúde",      "açúcar",    "três",   "lâmpada", "pôr-do-sol",
      "muito", "para",    "com",        "uma",       "os",     "ciência", "João"};
  static const char* const sinais[] = {"", "", "", "", ",", ".", "?", "!", "--", ";"};
  std::uint64_t estado = 0x9e3779b97f4a7c15ull;
  auto sorteia = [&estado](std::uint64_t n) {
    estado = estado * 6364136223846793005ull + 1442695040888963407ull;
    return (estado >> 33) % n;
  };
  std::string t;
  t.reserve(bytes + 64);
  while (t.size() < bytes) {
    t += palavras[sorteia(std::size(palavras))];
    t += sinais[sorteia(std::size(sinais))];
    const auto r = sorteia(40);
    t += r == 0 ? "\n" : r == 1 ? "\t" : " ";
  }
  return t;
}

const std::string& texto() {
  static const std::string t = textoPortugues(10 * 1024 * 1024);
  return t;
}

void BM_QuebraTexto10MB(benchmark::State& state) {
  for (auto _ : state) {
    auto linhas = transcrito::quebraTexto(texto());
    benchmark::DoNotOptimize(linhas.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * texto().size()));
}
BENCHMARK(BM_QuebraTexto10MB)->Unit(benchmark::kMillisecond);

void BM_SalvaTxt10MB(benchmark::State& state) {
  const std::string caminho =
      (std::filesystem::temp_directory_path() / ("transcrito-bench-" + std::to_string(getpid()) + ".txt"))
          .string();
  // Each round rewrites the transcript the previous round wrote, as a new
  // conversion of the same recording does.
  std::optional<transcritos::Identidade> ultima;
  auto confere = [&](int, const transcritos::Identidade& id) { return ultima && *ultima == id; };
  for (auto _ : state) ultima = transcrito::grava(caminho, confere, 0, transcrito::textoDoTranscrito(texto()));
  std::remove(caminho.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * texto().size()));
}
BENCHMARK(BM_SalvaTxt10MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
