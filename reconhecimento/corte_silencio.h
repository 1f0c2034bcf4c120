// Where to cut long audio into pieces the service accepts in one request:
// at the quietest moment shortly before each piece's limit, so that words
// are not split.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corte_silencio {

struct Regra {
  std::size_t maximo;   // longest piece, in samples
  std::size_t busca;    // how far before the limit to look for a pause
  std::size_t janela;   // length of the window whose loudness is measured
};

// The regra for audio at `taxa` Hz: 55 s pieces, a pause looked for in the
// last 10 s, measured over 100 ms.
Regra regraPara(int taxa);

// Piece boundaries as sample positions: 0, each cut, then `n`. A cut falls in
// the middle of the window of lowest RMS (the latest one on a tie) among all
// windows that end at or before the limit and start within `busca` of it.
std::vector<std::size_t> limites(const int16_t* amostras, std::size_t n, const Regra& regra);

}  // namespace corte_silencio
