// Measures a recording and cuts it into parts the way the converter does,
// forward through one Cortador, removing each part once made, so a
// benchmark script can time it beside other tools.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "audio/audio.h"

using comum::Falha;
using comum::nomeDoTipo;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "uso: %s gravacao partes pasta-das-partes\n", argv[0]);
    return 2;
  }
  const std::string gravacao = argv[1], pasta = argv[3];
  const int partes = std::atoi(argv[2]);
  try {
    const long long duracao = audio::duracaoMs(gravacao);
    const long long passo = (duracao + partes - 1) / partes;
    audio::Cortador cortador(gravacao);
    long long feitas = 0;
    for (long long inicio = 0; inicio < duracao; inicio += passo) {
      std::string parte = cortador.corta(inicio, std::min(inicio + passo, duracao), pasta + "/parte.wav");
      unlink(parte.c_str());
      ++feitas;
    }
    std::printf("%lld ms em %lld partes\n", duracao, feitas);
  } catch (const Falha& f) {
    std::fprintf(stderr, "%s: %s\n", nomeDoTipo(f.tipo), f.what());
    return 1;
  }
  return 0;
}
