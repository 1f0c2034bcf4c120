// Converts one MP3 to WAV with the program's own toolkit, so a benchmark
// script can time it beside other converters.
#include <cstdio>

#include "audio/audio.h"

using comum::Falha;
using comum::nomeDoTipo;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "uso: %s entrada.mp3 saida.wav\n", argv[0]);
    return 2;
  }
  try {
    audio::mp3ParaWav(argv[1], argv[2]);
  } catch (const Falha& f) {
    std::fprintf(stderr, "%s: %s\n", nomeDoTipo(f.tipo), f.what());
    return 1;
  }
  return 0;
}
