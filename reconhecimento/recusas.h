// Every failure of the service's client told in Portuguese: what the
// service's error bodies mean for the user, a network failure, a missing
// key. Google's bodies are {"error":{"code","message","status","details":
// [...]}}, and a details entry of type google.rpc.ErrorInfo names the
// reason in a word a program can trust ("API_KEY_INVALID"), where the
// message is English prose. Whatever the service or libcurl said reaches
// the user masked, cut and on one line, and the log in full.
//
// Nothing here throws but std::bad_alloc: failures are returned, for the
// caller to throw or keep. Any thread; the log lines go through
// Configuracao::registra on the caller's.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "comum/falha.h"
#include "reconhecimento/envio_http.h"
#include "reconhecimento/reconhecimento.h"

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

// A final refusal, and how it is told.
struct Recusa {
  comum::Falha falha;
  bool doAudio = false;        // AudioRecusado
  bool dizTentativas = true;   // the tries and the piece mean something to the user
  bool paraSempre = false;     // Recusado: asking again would not mend it
};

// What Google said, raw but safe, for the log: its status, reason and
// message, the key masked. The message is cut on its own, so however long
// it is, its start is in the line.
std::string paraOLog(const Erro& e, const std::string& corpo, const std::string& chave);

// The service's error answer `r`: a reason Google names is told in one
// Portuguese sentence; anything else in one safe line around Google's
// message. Logs Google's raw words (paraOLog) through cfg.
Recusa erroDoServico(const envio_http::Resposta& r, const reconhecimento::Configuracao& cfg);

// An exchange that ended without an answer, for a try that had `limite`:
// "TempoEsgotado", "ErroDeConexao", or "RespostaInvalida" for an answer too
// large to read. Logs libcurl's own words through cfg.
comum::Falha falhaDeRede(const envio_http::Resposta& r, const reconhecimento::Configuracao& cfg,
                         std::chrono::milliseconds limite);

// No key is set: where to write one, or why the settings file was not read.
comum::Falha semChave(const reconhecimento::Configuracao& cfg);

// A piece's failure `mensagem` with how many tries it had, and which of the
// part's `pedacos` pieces it was (the `pedaco`th from 0) when there are several.
std::string comTentativas(const std::string& mensagem, int tentativas, std::size_t pedaco, std::size_t pedacos);

// "Cancelado": the caller said stop.
comum::Falha cancelado();
// "NadaReconhecido": the audio holds no samples, or the service heard no speech in it.
comum::Falha audioVazio();
comum::Falha nadaReconhecido();

}  // namespace recusas
