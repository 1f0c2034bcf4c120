// Tab and the spoken list in a folder of 5000 recordings whose 5000
// transcripts the program recorded, plus 1000 WAVs it made from MP3s there
// (which the list must leave out); the target is 0.3 s each.
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <set>
#include <string>

#include "converter/escolha.h"
#include "estado/base.h"
#include "estado/origens.h"
#include "estado/transcritos.h"

namespace {

constexpr int kGravacoes = 5000;
constexpr int kConvertidos = 1000;

struct Pasta {
  std::string raiz, pasta;

  Pasta() {
    char modelo[] = "/tmp/falatexo-escolha-bench.XXXXXX";
    if (!mkdtemp(modelo)) throw std::runtime_error("mkdtemp");
    raiz = modelo;
    pasta = raiz + "/aulas/";
    std::filesystem::create_directories(pasta);
    setenv("XDG_STATE_HOME", (raiz + "/estado").c_str(), 1);
    auto cria = [](const std::string& caminho) { std::ofstream(caminho) << "x"; };
    for (int i = 1; i <= kGravacoes; ++i) {
      cria(pasta + "aula " + std::to_string(i) + ".wav");
      cria(pasta + "aula " + std::to_string(i) + ".txt");
    }
    for (int i = 1; i <= kConvertidos; ++i) {
      cria(pasta + "convertida " + std::to_string(i) + ".mp3");
      cria(pasta + "convertida " + std::to_string(i) + ".wav");
    }
    sqlite3* db = estado::base();  // made as the program makes it
    if (!db) throw std::runtime_error("sem registros");
    estado::Transacao t(db);
    // Recorded as the program records them, all in one transaction.
    for (int i = 1; i <= kGravacoes; ++i) {
      const std::string numero = std::to_string(i);
      transcritos::registra(pasta + "aula " + numero + ".txt",
                            transcritos::Identidade{1, static_cast<unsigned long long>(i), 1, "0123456789abcdef"},
                            origens::Gravacao{1, std::string(16 - numero.size(), '0') + numero}, true);
    }
    for (int i = 1; i <= kConvertidos; ++i)
      origens::registraWav(pasta + "convertida " + std::to_string(i) + ".wav",
                           pasta + "convertida " + std::to_string(i) + ".mp3");
    t.confirma();
  }
  ~Pasta() { std::filesystem::remove_all(raiz); }
};

const Pasta& pasta() {
  static const Pasta p;
  return p;
}

void BM_Lista(benchmark::State& state) {
  const std::string& aulas = pasta().pasta;
  for (auto _ : state) {
    const std::vector<std::string> lista = escolha::gravacoesDaPasta(aulas);
    if (lista.size() != kGravacoes + kConvertidos) state.SkipWithError("lista errada");
    benchmark::DoNotOptimize(lista.data());
  }
}
BENCHMARK(BM_Lista)->Unit(benchmark::kMillisecond);

// Whether Tab tells `antes` among what it says.
bool diz(const zuvo::Completacao& c, const std::string& antes) {
  for (const zuvo::AvisoDeCompletacao& a : c.avisos)
    if (a.antes == antes) return true;
  return false;
}

// Tab on "aula 1": 1111 of the recordings begin so.
void BM_Tab(benchmark::State& state) {
  const std::string linha = pasta().pasta + "aula 1";
  for (auto _ : state) {
    const zuvo::Completacao c = escolha::completa(linha);
    if (!diz(c, "1111 arquivos começam assim: ")) state.SkipWithError("completação errada");
    benchmark::DoNotOptimize(c.linha.data());
  }
}
BENCHMARK(BM_Tab)->Unit(benchmark::kMillisecond);

// Tab on "c", among the converted WAVs and their MP3s: only the MP3s count.
void BM_TabEntreConvertidos(benchmark::State& state) {
  const std::string linha = pasta().pasta + "c";
  for (auto _ : state) {
    const zuvo::Completacao c = escolha::completa(linha);
    if (!diz(c, std::to_string(kConvertidos) + " arquivos começam assim: ")) state.SkipWithError("completação errada");
    benchmark::DoNotOptimize(c.linha.data());
  }
}
BENCHMARK(BM_TabEntreConvertidos)->Unit(benchmark::kMillisecond);

// The records' share of both: the one look at the folder's converted WAVs.
void BM_ConsultaDosWavsConvertidos(benchmark::State& state) {
  const std::string& aulas = pasta().pasta;
  for (auto _ : state) {
    const std::set<std::string> convertidos = origens::wavsDeMp3(aulas);
    if (convertidos.size() != kConvertidos) state.SkipWithError("consulta errada");
    benchmark::DoNotOptimize(convertidos.size());
  }
}
BENCHMARK(BM_ConsultaDosWavsConvertidos)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
