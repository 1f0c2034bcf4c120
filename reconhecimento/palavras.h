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

// The words of one alternative (its "words" array), appended to `saida`;
// an alternative without words adds none. Throws Falha "RespostaInvalida"
// when words are there but not in Google's shape.
void le(const nlohmann::json& alternativa, std::vector<Palavra>& saida);

// Where sample `amostra` of audio at `taxa` Hz lies, in microseconds.
long long emMicrossegundos(std::size_t amostra, int taxa);

}  // namespace palavras
}  // namespace reconhecimento
