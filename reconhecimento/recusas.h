// What the service's error bodies mean for the user. Google's bodies are
// {"error":{"code","message","status","details":[...]}}, and a details
// entry of type google.rpc.ErrorInfo names the reason in a word a program
// can trust ("API_KEY_INVALID"), where the message is English prose.
#pragma once

#include <string>

namespace recusas {

struct Erro {
  long status = 0;       // HTTP status
  bool legivel = false;  // the body was the service's error object with a message
  std::string estado;    // error.status ("INVALID_ARGUMENT"), "" when absent
  std::string motivo;    // the ErrorInfo reason, "" when none
  std::string mensagem;  // error.message, raw
};

Erro le(long status, const std::string& corpo);

enum class Causa {
  ChaveInvalida,          // the key itself is wrong
  ChaveSemPermissao,      // the key may not call this service
  ServicoDesativado,      // the API is off in the key's project
  SemFaturamento,         // the project has no billing
  Cota,                   // too many requests for this key
  ModeloNaoSuportado,     // the model asked for is not offered for the language
  Audio,                  // the recording itself was refused
  Outra,
};

// The reason decides; without one, the status and (for a refused key or
// model, whose reason Google does not always send) the message.
Causa causa(const Erro& erro);

}  // namespace recusas
