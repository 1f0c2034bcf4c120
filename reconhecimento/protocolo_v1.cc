/*
 * Builds the v1 recognize request around the audio and reads the service's answer.
 * enderecoDoServico and antesDoAudio give the URL and the JSON up to the audio's base64; the
 * caller appends the encoded audio, then kDepoisDoAudio. modeloPara picks the model field that
 * antesDoAudio receives. daResposta records the billed time before anything can fail, joins the
 * first alternative of each result, and mends word times across the whole answer.
 */
#include "reconhecimento/protocolo_v1.h"

#include <nlohmann/json.hpp>

#include "comum/falha.h"
#include "comum/texto.h"
#include "reconhecimento/tentativas.h"

using comum::Falha;
using comum::TipoDeFalha;
using comum::apara;

namespace protocolo_v1 {

namespace palavras = reconhecimento::palavras;
using json = nlohmann::json;
using std::chrono::milliseconds;

std::string enderecoDoServico(const Configuracao& cfg) {
  std::string base = cfg.url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/v1/speech:recognize";
}

// Google's model for long speech, in the languages Google offers it in.
std::string modeloPara(const Configuracao& cfg, const std::string& idioma) {
  // Any setting other than "automatico" is returned unchanged, including "", which makes
  // antesDoAudio send no model field.
  if (cfg.modelo != "automatico") return cfg.modelo;
  // Only an exact match counts: "pt-br" or "pt" falls through and gets "", so no model.
  for (const char* com : {"pt-BR", "en-US", "es-ES", "fr-FR", "it-IT", "de-DE"})
    if (idioma == com) return "latest_long";
  return "";
}

std::string antesDoAudio(const Configuracao& cfg, const std::string& idioma, int taxa, const std::string& modelo) {
  json config = {{"encoding", "FLAC"}, {"sampleRateHertz", taxa}, {"languageCode", idioma}};
  if (cfg.pontuacao) config["enableAutomaticPunctuation"] = true;
  if (cfg.legendas != "nao") config["enableWordTimeOffsets"] = true;
  if (!modelo.empty()) config["model"] = modelo;
  // All the hints go as one speechContexts entry whose phrases array is the whole list.
  if (!cfg.frases.empty()) config["speechContexts"] = json::array({{{"phrases", cfg.frases}}});
  // The replace handler substitutes invalid UTF-8 (in phrases, say) instead of throwing. The
  // result stops inside the content string, so it is valid JSON only once the base64 and
  // kDepoisDoAudio follow.
  return R"({"config":)" + config.dump(-1, ' ', false, json::error_handler_t::replace) +
         R"(,"audio":{"content":")";
}

Lido daResposta(const std::string& corpo, bool comPalavras, long long duracaoUs,
                std::optional<milliseconds>& cobrado) {
  auto ilegivel = [] {
    return Falha(TipoDeFalha::RespostaInvalida, "A resposta do serviço de reconhecimento não pôde ser lida.");
  };
  // With exceptions off, a malformed body yields a discarded value rather than a throw, and it
  // becomes Falha RespostaInvalida.
  json resposta = json::parse(corpo, nullptr, false);
  if (resposta.is_discarded() || !resposta.is_object()) throw ilegivel();
  // This is set before results are checked, so a later throw still leaves the billed time in
  // `cobrado`.
  if (resposta.contains("totalBilledTime") && resposta["totalBilledTime"].is_string())
    cobrado = tentativas::deDuracao(resposta["totalBilledTime"].get<std::string>());
  Lido lido;
  if (resposta.contains("speechAdaptationInfo") && resposta["speechAdaptationInfo"].is_object()) {
    const json& adaptacao = resposta["speechAdaptationInfo"];
    // This is true only when adaptationTimeout is the boolean true; a string "true" leaves it
    // false.
    lido.frasesNaoUsadas = adaptacao.contains("adaptationTimeout") && adaptacao["adaptationTimeout"].is_boolean() &&
                           adaptacao["adaptationTimeout"].get<bool>();
    if (adaptacao.contains("timeoutMessage") && adaptacao["timeoutMessage"].is_string())
      lido.porQue = adaptacao["timeoutMessage"].get<std::string>();
  }
  // An answer with no results is empty text, not an error.
  if (!resposta.contains("results")) return lido;
  const json& resultados = resposta["results"];
  if (!resultados.is_array()) throw ilegivel();
  for (const json& resultado : resultados) {
    // A malformed result or alternative is skipped, but a transcript that is present and not a
    // string throws. Only the first alternative is used.
    if (!resultado.is_object() || !resultado.contains("alternatives")) continue;
    const json& alternativas = resultado["alternatives"];
    if (!alternativas.is_array() || alternativas.empty()) continue;
    const json& primeira = alternativas[0];
    if (!primeira.is_object() || !primeira.contains("transcript")) continue;
    if (!primeira["transcript"].is_string()) throw ilegivel();
    std::string parte = apara(primeira["transcript"].get<std::string>(), " \t\r\n");
    // Whitespace-only transcripts are dropped, so they add neither a space nor words.
    if (parte.empty()) continue;
    if (comPalavras) palavras::le(primeira, lido.palavras);
    // The pieces are joined with single spaces: "olá" and "mundo" give "olá mundo".
    if (!lido.texto.empty()) lido.texto += ' ';
    lido.texto += parte;
  }
  // Times run across the answer's results, so neighbours are the answer's.
  lido.temposTrocados = palavras::conserta(lido.palavras, duracaoUs);
  return lido;
}

}  // namespace protocolo_v1
