// The JSON form of a protobuf Duration, as Google writes times: seconds
// with up to nine decimals, then "s" ("1.300s", "2s", "0.000000001s").
// Any thread.
#pragma once

#include <optional>
#include <string>

namespace duracao_json {

// The duration in nanoseconds, exactly; nothing when the text is not one
// (no "s", a sign, a comma, more than nine digits on either side). Callers
// round to their own unit. Never throws.
std::optional<long long> nanossegundos(const std::string& texto);

}  // namespace duracao_json
