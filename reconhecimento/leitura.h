// Reads a recording into the form the recognition service is sent: mono,
// 16-bit, at the rate taxaDeEnvio gives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/leitor.h"
#include "comum/falha.h"

namespace leitura {

// 16 kHz for recordings at 16 kHz or more (more adds nothing for speech),
// a rate between 8 and 16 kHz as it is (resampling up adds nothing either),
// and 8 kHz, the service's lowest, below that.
int taxaDeEnvio(int taxaDoArquivo);

struct Audio {
  int taxa = 0;
  std::vector<int16_t> amostras;
};

// Reads in blocks through audio::Leitor, averaging the channels and
// resampling as it goes, so only the 16-bit result is ever whole in memory.
// Nothing else touches the samples: a 16-bit mono recording at its sending
// rate comes back sample for sample. Throws Falha "ErroDeAudio".
Audio le(const std::string& arquivo);
// The same from a reader already open, from where it stands to its end.
Audio le(audio::Leitor& leitor);

}  // namespace leitura
