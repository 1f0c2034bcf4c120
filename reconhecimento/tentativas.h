// When a try of one piece is made again, and after how long: Google asks
// clients to back off exponentially with jitter, to honour the waits it
// names, and to leave 4xx answers alone.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>

#include "reconhecimento/reconhecimento.h"

namespace tentativas {

// Whether an exchange that ended so may succeed if made again: 429, 500,
// 502, 503, 504, time-outs, refused and dropped connections, and a body
// libcurl could not send again on a new connection.
bool valeTentarDeNovo(int codigoCurl, long status);

// The wait after `feitas` tries (1 after the first): esperaInicial doubled
// for each further try, up to esperaMaxima; at least what the service asked
// for (`pedida`), or esperaPorCota after a 429 that named no wait; plus
// `sorte` (0 <= sorte < 1) times esperaInicial of jitter, so it only ever
// grows.
std::chrono::milliseconds espera(const reconhecimento::Configuracao& cfg, int feitas,
                                 std::chrono::milliseconds pedida, bool cota, double sorte);

// The wait a Retry-After header names, in seconds or as an HTTP date
// (against `agora`); zero when absent, unreadable or past.
std::chrono::milliseconds deRetryAfter(const std::string& valor, std::time_t agora);

// A JSON Duration ("2.5s", "15s"), rounded up to the millisecond; nullopt
// when it is not one.
std::optional<std::chrono::milliseconds> deDuracao(const std::string& texto);

// The largest retryDelay ("2.5s") of a google.rpc.RetryInfo in the error
// body's details; zero when there is none.
std::chrono::milliseconds deCorpoDeErro(const std::string& corpo);

}  // namespace tentativas
