/*
 * Decides whether a failed exchange of one piece is tried again and how long to wait first.
 * valeTentarDeNovo judges the libcurl code and HTTP status. espera builds the wait from the
 * configured backoff and a wait the service named. Such a wait can come from a Retry-After header
 * (deRetryAfter) or from RetryInfo entries in a JSON error body (deCorpoDeErro, through
 * deDuracao).
 */
#include "reconhecimento/tentativas.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "reconhecimento/duracao_json.h"

namespace tentativas {

using std::chrono::milliseconds;

// With CURLE_OK the server answered, so the status alone decides; any other status, 4xx included,
// returns false.
bool valeTentarDeNovo(int codigoCurl, long status) {
  switch (codigoCurl) {
    case CURLE_OK:
      return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    // A body that could not be sent again on a new connection: the next
    // try starts a fresh one.
    case CURLE_SEND_FAIL_REWIND:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

milliseconds espera(const reconhecimento::Configuracao& cfg, int feitas, milliseconds pedida,
                    bool cota, double sorte) {
  milliseconds base = std::max(cfg.esperaInicial, milliseconds(0));
  // Doubles once per try after the first and stops once base reaches esperaMaxima, so a large
  // feitas cannot overflow: esperaInicial 500 ms, esperaMaxima 8 s and feitas 4 give 500, 1000,
  // 2000, 4000 ms.
  for (int i = 1; i < feitas && base < cfg.esperaMaxima; ++i) base *= 2;
  // The cap is esperaMaxima, or esperaInicial when the maximum is set below it.
  base = std::min(base, std::max(cfg.esperaMaxima, cfg.esperaInicial));
  // A named wait lengthens a shorter backoff but never shortens a longer one; esperaPorCota counts
  // only when no wait was named.
  if (pedida > milliseconds(0)) base = std::max(base, pedida);
  else if (cota) base = std::max(base, cfg.esperaPorCota);
  // Jitter is sorte, clamped to [0, 1], times esperaInicial: sorte 0.25 with 500 ms adds 125 ms.
  auto acaso = std::chrono::duration_cast<milliseconds>(
      std::chrono::duration<double, std::milli>(std::clamp(sorte, 0.0, 1.0) *
                                                static_cast<double>(cfg.esperaInicial.count())));
  return base + std::max(acaso, milliseconds(0));
}

// Leading spaces and tabs are skipped and trailing whitespace, CR and LF included, is trimmed; an
// all-digit value is seconds, anything else an HTTP date.
milliseconds deRetryAfter(const std::string& valor, std::time_t agora) {
  std::size_t i = valor.find_first_not_of(" \t");
  if (i == std::string::npos) return milliseconds(0);
  std::string v = valor.substr(i, valor.find_last_not_of(" \t\r\n") - i + 1);
  if (std::all_of(v.begin(), v.end(), [](unsigned char c) { return std::isdigit(c); })) {
    if (v.size() > 9) return milliseconds(0);  // years: not a wait anyone means
    return std::chrono::seconds(std::strtol(v.c_str(), nullptr, 10));
  }
  std::time_t quando = curl_getdate(v.c_str(), nullptr);
  // curl_getdate returns -1 when it cannot read the date; a date at or before agora means no wait.
  if (quando == -1 || quando <= agora) return milliseconds(0);
  return std::chrono::seconds(std::min<std::time_t>(quando - agora, 999999999));
}

std::optional<milliseconds> deDuracao(const std::string& valor) {
  const std::optional<long long> ns = duracao_json::nanossegundos(valor);
  if (!ns) return std::nullopt;
  // Adds 999999 ns before dividing, so 1 ns becomes 1 ms while "2.5s" stays 2500 ms.
  return milliseconds((*ns + 999999) / 1000000);  // never shorter
}

milliseconds deCorpoDeErro(const std::string& corpo) {
  using json = nlohmann::json;
  // Parsing without exceptions turns malformed JSON into a non-object, which the next line
  // rejects, so a bad body yields zero instead of throwing.
  json j = json::parse(corpo, nullptr, false);
  if (!j.is_object() || !j.contains("error") || !j["error"].is_object()) return milliseconds(0);
  const json& erro = j["error"];
  if (!erro.contains("details") || !erro["details"].is_array()) return milliseconds(0);
  milliseconds maior(0);
  // Only RetryInfo entries with a string retryDelay count; unreadable delays are skipped and the
  // largest wins.
  for (const json& d : erro["details"]) {
    if (!d.is_object() || d.value("@type", "") != "type.googleapis.com/google.rpc.RetryInfo") continue;
    if (!d.contains("retryDelay") || !d["retryDelay"].is_string()) continue;
    std::optional<milliseconds> pedida = deDuracao(d["retryDelay"].get<std::string>());
    if (pedida) maior = std::max(maior, *pedida);
  }
  return maior;
}

}  // namespace tentativas
