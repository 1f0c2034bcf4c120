// Each word's time, as the service gives it when asked
// (enableWordTimeOffsets), carried to the recording's timeline.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace reconhecimento {

// One recognised word and where it lies, in microseconds from the start of
// the audio it was recognised in (see Cliente::reconheceComPalavras).
struct Palavra {
  std::string texto;
  long long inicioUs = 0;
  long long fimUs = 0;
  bool operator==(const Palavra&) const = default;
};

namespace palavras {

// A protobuf Duration as JSON ("1.300s", "2s", "0.000000001s") in
// microseconds, rounded to the nearest; nothing when it is no duration.
std::optional<long long> microssegundos(const std::string& duracao);

// A time le could not read, for conserta to mend.
inline constexpr long long kTempoIlegivel = -1;

// The words of one alternative (its "words" array), appended to `saida`;
// an alternative without words adds none. A time that is no duration
// comes out as kTempoIlegivel, so one bad time never costs the answer.
// Throws Falha "RespostaInvalida" when words are there but not in
// Google's shape (no array, a word without its text).
void le(const nlohmann::json& alternativa, std::vector<Palavra>& saida);

// How far past its audio's end a time may lie and still be the service's
// rounding rather than nonsense.
inline constexpr long long kFolgaUs = 1000000;

// Mends the times of one answer's words, for audio `duracaoUs` long: a
// time le could not read, or past the end by more than kFolgaUs, takes the
// word's other time when that one is good, else its nearest good
// neighbour's in the order the times were spoken (a start the one before
// it, an end the one after it, else the other way), else the audio's
// bounds. Every time is then kept within the audio, and no word ends
// before it starts. Returns how many times were replaced.
int conserta(std::vector<Palavra>& palavras, long long duracaoUs);

// Where sample `amostra` of audio at `taxa` Hz lies, in microseconds.
long long emMicrossegundos(std::size_t amostra, int taxa);

}  // namespace palavras
}  // namespace reconhecimento
