#include "reconhecimento/recusas.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace recusas {

namespace {

using json = nlohmann::json;

std::string minusculas(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c); });
  return s;
}

bool contem(const std::string& texto, const char* trecho) { return texto.find(trecho) != std::string::npos; }

}  // namespace

Erro le(long status, const std::string& corpo) {
  Erro e;
  e.status = status;
  json j = json::parse(corpo, nullptr, false);
  if (!j.is_object() || !j.contains("error") || !j["error"].is_object()) return e;
  const json& erro = j["error"];
  if (!erro.contains("message") || !erro["message"].is_string()) return e;
  e.legivel = true;
  e.mensagem = erro["message"].get<std::string>();
  if (erro.contains("status") && erro["status"].is_string()) e.estado = erro["status"].get<std::string>();
  if (erro.contains("details") && erro["details"].is_array()) {
    for (const json& d : erro["details"]) {
      if (!d.is_object() || !d.contains("@type") || !d["@type"].is_string() ||
          d["@type"].get<std::string>() != "type.googleapis.com/google.rpc.ErrorInfo")
        continue;
      if (d.contains("reason") && d["reason"].is_string()) {
        e.motivo = d["reason"].get<std::string>();
        break;
      }
    }
  }
  return e;
}

Causa causa(const Erro& e) {
  const std::string& m = e.motivo;
  if (m == "API_KEY_INVALID") return Causa::ChaveInvalida;
  if (m == "API_KEY_SERVICE_BLOCKED" || m == "API_KEY_HTTP_REFERRER_BLOCKED" ||
      m == "API_KEY_IP_ADDRESS_BLOCKED" || m == "API_KEY_ANDROID_APP_BLOCKED" ||
      m == "API_KEY_IOS_APP_BLOCKED")
    return Causa::ChaveSemPermissao;
  if (m == "SERVICE_DISABLED") return Causa::ServicoDesativado;
  if (m == "BILLING_DISABLED") return Causa::SemFaturamento;
  if (m == "RATE_LIMIT_EXCEEDED") return Causa::Cota;

  const std::string mensagem = minusculas(e.mensagem);
  if ((e.status == 400 || e.status == 401 || e.status == 403) && contem(mensagem, "key not valid"))
    return Causa::ChaveInvalida;
  if (e.status == 400 && contem(mensagem, "model") && contem(mensagem, "not supported"))
    return Causa::ModeloNaoSuportado;
  if (!m.empty()) return Causa::Outra;  // a reason we do not know: Google's own words
  if (e.estado == "RESOURCE_EXHAUSTED" || e.status == 429) return Causa::Cota;
  if (e.estado == "PERMISSION_DENIED") return Causa::ChaveSemPermissao;
  // A plain refusal of the request that is not about its settings is one
  // of the audio: too long, not the format it claims, unreadable.
  if (e.legivel && e.status == 400 && (e.estado.empty() || e.estado == "INVALID_ARGUMENT") &&
      !contem(mensagem, "config") && !contem(mensagem, "json"))
    return Causa::Audio;
  return Causa::Outra;
}

}  // namespace recusas
