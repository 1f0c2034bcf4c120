/*
 * Turns failed exchanges with the service into the Portuguese failures the user reads, plus log
 * lines. le pulls the service's error envelope (message, status, ErrorInfo reason) out of a body.
 * causa classifies that envelope, and erroDoServico logs it masked, then builds a Recusa whose
 * flags say whether the audio is at fault, whether tries are told, and paraSempre. falhaDeRede
 * does the same for libcurl failures, with the user's cause in Portuguese and libcurl's text in
 * the log. The remaining functions build fixed failures and append a try count.
 */
#include "reconhecimento/recusas.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "comum/numeros.h"
#include "reconhecimento/texto_seguro.h"

using comum::Falha;
using comum::TipoDeFalha;
using reconhecimento::Configuracao;
using reconhecimento::registra;
using std::chrono::milliseconds;

namespace recusas {

namespace {

using json = nlohmann::json;

std::string minusculas(std::string s) {
  // Only ASCII letters are lowered; UTF-8 bytes pass unchanged whatever the locale.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c); });
  return s;
}

bool contem(const std::string& texto, const char* trecho) { return texto.find(trecho) != std::string::npos; }

std::string duracao(milliseconds d) {
  long long ms = d.count();
  auto plural = [](long long n, const char* um, const char* varios) {
    return std::to_string(n) + (n == 1 ? um : varios);
  };
  // The largest unit that divides exactly is used: 120000 ms is "2 minutos", 90000 ms is "90
  // segundos", 1500 ms is "1500 milissegundos", and 0 is "0 milissegundos".
  if (ms >= 60000 && ms % 60000 == 0) return plural(ms / 60000, " minuto", " minutos");
  if (ms >= 1000 && ms % 1000 == 0) return plural(ms / 1000, " segundo", " segundos");
  return plural(ms, " milissegundo", " milissegundos");
}

// What a libcurl code means, in Portuguese.
std::string descreve(const envio_http::Resposta& r) {
  switch (r.codigoCurl) {
    case CURLE_COULDNT_CONNECT:
      // A refused connection is narrowed by the errno kept in erroDoSistema; other errno values
      // get the general sentence.
      switch (r.erroDoSistema) {
        case ECONNREFUSED: return "o servidor recusou a conexão";
        case ENETUNREACH:
        case EHOSTUNREACH: return "não há rota de rede até o servidor";
        case ENETDOWN: return "a rede está desligada";
        default: return "não foi possível abrir a conexão";
      }
    case CURLE_COULDNT_RESOLVE_HOST: return "o nome do servidor não foi encontrado";
    case CURLE_COULDNT_RESOLVE_PROXY: return "o nome do proxy não foi encontrado";
    case CURLE_OPERATION_TIMEDOUT: return "o tempo de espera se esgotou";
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_FAIL_REWIND: return "a conexão caiu antes do fim da resposta";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED: return "a conexão segura (TLS) falhou";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return "o certificado do servidor não pôde ser verificado";
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return "o endereço do serviço não é válido";
    case CURLE_OUT_OF_MEMORY: return "faltou memória";
    case CURLE_WRITE_ERROR:
      // The same code means an oversized answer only when grandeDemais is set.
      return r.grandeDemais ? "a resposta do servidor é grande demais" : "a resposta não pôde ser guardada";
    case CURLE_BAD_CONTENT_ENCODING: return "a resposta chegou danificada";
    case CURLE_TOO_MANY_REDIRECTS: return "o servidor redirecionou demais";
    case CURLE_WEIRD_SERVER_REPLY: return "o servidor respondeu algo que não é HTTP";
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return "a conexão HTTP/2 falhou";
    // Unlisted codes keep their number, so the user's text still identifies them.
    default: return "falha de rede (código " + std::to_string(r.codigoCurl) + " do libcurl)";
  }
}

// Whether the failure is the server's certificate not being trusted: a
// wrong clock, or a proxy in between, as on school and office networks.
bool certificadoRecusado(const envio_http::Resposta& r) {
  // Only these three codes get the clock and proxy advice. CURLE_SSL_CACERT_BADFILE, for instance,
  // is described as a certificate failure but gets no advice.
  return r.codigoCurl == CURLE_PEER_FAILED_VERIFICATION || r.codigoCurl == CURLE_SSL_ISSUER_ERROR ||
         r.codigoCurl == CURLE_SSL_INVALIDCERTSTATUS;
}

// The settings file the user would look in.
std::string arquivoDeAjustes(const Configuracao& cfg) { return texto_seguro::umaLinha(cfg.arquivoDeAjustes, 1000); }

}  // namespace

Erro le(long status, const std::string& corpo) {
  Erro e;
  e.status = status;
  json j = json::parse(corpo, nullptr, false);
  // An Erro always comes back, even for an unparsable body: then it has only the status and
  // legivel false. legivel needs error.message to be a string, while status and reason stay
  // optional.
  if (!j.is_object() || !j.contains("error") || !j["error"].is_object()) return e;
  const json& erro = j["error"];
  if (!erro.contains("message") || !erro["message"].is_string()) return e;
  e.legivel = true;
  e.mensagem = erro["message"].get<std::string>();
  if (erro.contains("status") && erro["status"].is_string()) e.estado = erro["status"].get<std::string>();
  if (erro.contains("details") && erro["details"].is_array()) {
    // The first ErrorInfo detail with a string reason wins, and every other detail is ignored.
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
  // Known reasons are exact matches and are checked first. Then come phrases in the lowercased
  // message. A reason set but unknown stops at Outra before any guess from the status or state.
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
  // The message is matched case-insensitively, so "Key Not Valid" on a 401 counts as an invalid
  // key.
  if ((e.status == 400 || e.status == 401 || e.status == 403) && contem(mensagem, "key not valid"))
    return Causa::ChaveInvalida;
  // Both phrases are needed, and only on a 400; a 403 mentioning a model falls through.
  if (e.status == 400 && contem(mensagem, "model") && contem(mensagem, "not supported"))
    return Causa::ModeloNaoSuportado;
  if (!m.empty()) return Causa::Outra;  // a reason we do not know: Google's own words
  // This is reached only with no reason, so a bare 429 with an unreadable body is still Cota.
  if (e.estado == "RESOURCE_EXHAUSTED" || e.status == 429) return Causa::Cota;
  if (e.estado == "PERMISSION_DENIED") return Causa::ChaveSemPermissao;
  // A plain refusal of the request that is not about its settings is one
  // of the audio: too long, not the format it claims, unreadable.
  if (e.legivel && e.status == 400 && (e.estado.empty() || e.estado == "INVALID_ARGUMENT") &&
      !contem(mensagem, "config") && !contem(mensagem, "json"))
    return Causa::Audio;
  return Causa::Outra;
}

std::string paraOLog(const Erro& e, const std::string& corpo, const std::string& chave) {
  std::string linha = "o serviço respondeu HTTP " + std::to_string(e.status);
  // Every piece is masked for the key before cutting, with state and reason capped at 100
  // characters and the message or body at 2000.
  auto curto = [&](const std::string& t) { return texto_seguro::umaLinha(texto_seguro::mascaraChave(t, chave), 100); };
  if (!e.estado.empty()) linha += ", " + curto(e.estado);
  if (!e.motivo.empty()) linha += ", motivo " + curto(e.motivo);
  // Without a readable, non-empty message, the raw body is logged instead.
  const std::string& dito = e.legivel && !e.mensagem.empty() ? e.mensagem : corpo;
  const std::string bruto = texto_seguro::umaLinha(texto_seguro::mascaraChave(dito, chave), 2000);
  // An empty or all-space result is shown as "(resposta sem texto)" rather than nothing after the
  // colon.
  return linha + ": " + (bruto.find_first_not_of(' ') == std::string::npos ? "(resposta sem texto)" : bruto);
}

Recusa erroDoServico(const envio_http::Resposta& r, const Configuracao& cfg) {
  const Erro e = le(r.status, r.corpo);
  // The log line is written before classification, so every refusal leaves its raw text in the log
  // whichever sentence the user gets.
  registra(cfg, "Reconhecimento: " + paraOLog(e, r.corpo, cfg.chave));
  auto explica = [](const std::string& frase, bool dizTentativas) {
    // Explained refusals never blame the audio and count as for good unless changed afterwards.
    return Recusa{Falha(TipoDeFalha::ErroDoServico, frase), false, dizTentativas, true};
  };
  const Causa porque = causa(e);
  switch (porque) {
    // The sentence follows where the key came from: a key typed in this run gets no advice, an
    // environment key names the variable, and otherwise the settings file's path is named.
    case Causa::ChaveInvalida:
      // A key kept nowhere yet has no place to look it up in.
      return explica(cfg.chaveSoNaMemoria ? "O Google recusou a chave: ela não é válida."
                     : cfg.chaveDoAmbiente
                         ? "O Google recusou a chave: ela não é válida. Confira a variável de ambiente "
                           "FALATEXO_GOOGLE_API_KEY."
                         : "O Google recusou a chave: ela não é válida. Confira a chave_google no arquivo "
                           "de configuração (" + arquivoDeAjustes(cfg) + ").",
                     false);
    case Causa::ChaveSemPermissao:
      return explica("Esta chave do Google não tem permissão para usar o reconhecimento de fala. Confira "
                     "as restrições da chave no console do Google Cloud.",
                     false);
    case Causa::ServicoDesativado:
      return explica("O reconhecimento de fala não está ativado no projeto desta chave. Ative a Cloud "
                     "Speech-to-Text API no console do Google Cloud.",
                     false);
    case Causa::SemFaturamento:
      return explica("O projeto desta chave não tem o faturamento ativado no Google Cloud. Ative o "
                     "faturamento para usar o reconhecimento de fala.",
                     false);
    // Quota tells the tries and clears paraSempre, so callers treat it as temporary.
    case Causa::Cota: {
      Recusa cota = explica("O Google recusou o pedido porque esta chave fez pedidos demais. Tente de novo mais "
                            "tarde, ou diminua pedidos_simultaneos na configuração.",
                            true);
      cota.paraSempre = false;  // time mends it
      return cota;
    }
    default:
      break;
  }
  const std::string http = "HTTP " + std::to_string(r.status);
  // Every 4xx is for good except 429, so a 404 gives true while a 503 or a 429 gives false.
  const bool recusou = r.status >= 400 && r.status < 500 && r.status != 429;
  // With no readable envelope only the HTTP code is shown, and the audio is never blamed.
  if (!e.legivel)
    return Recusa{Falha(TipoDeFalha::ErroDoServico, "O serviço de reconhecimento respondeu com o código " + http + "."),
                  false, true, recusou};
  std::string status = texto_seguro::umaLinha(texto_seguro::mascaraChave(e.estado, cfg.chave), 40);
  std::string mensagem = texto_seguro::daMensagem(e.mensagem, cfg.chave);
  std::string oQue = recusou ? "O serviço de reconhecimento recusou o pedido ("
                             : "O serviço de reconhecimento não atendeu o pedido (";
  // Only Causa::Audio sets the audio flag. The text reads like "...recusou o pedido (HTTP 400,
  // INVALID_ARGUMENT): " followed by the masked message.
  return Recusa{Falha(TipoDeFalha::ErroDoServico, oQue + http + (status.empty() ? "" : ", " + status) + "): " + mensagem),
                porque == Causa::Audio, true, recusou};
}

Falha falhaDeRede(const envio_http::Resposta& r, const Configuracao& cfg, milliseconds limite) {
  // The user hears a cause in Portuguese; the log keeps libcurl's own, which names the detail.
  registra(cfg, "Reconhecimento: a troca com " + texto_seguro::umaLinha(cfg.url, 200) + " falhou: libcurl " +
                    texto_seguro::daMensagem(envio_http::textoDoLibcurl(r), cfg.chave));
  // A timeout is split by whether the connection opened. The connect deadline reported is the
  // smaller of the two: paraConectar 15 s with limite 10 s reads "10 segundos".
  if (r.codigoCurl == CURLE_OPERATION_TIMEDOUT) {
    if (!r.conectou)
      return Falha(TipoDeFalha::TempoEsgotado, "Não foi possível conectar ao serviço de reconhecimento em " +
                                        duracao(std::min(cfg.paraConectar, limite)) + ".");
    return Falha(TipoDeFalha::TempoEsgotado,
                 "O serviço de reconhecimento não respondeu em " + duracao(limite) + ".");
  }
  std::string causa = descreve(r);
  if (certificadoRecusado(r))
    causa += ". Confira se a data e a hora do computador estão certas; numa rede de escola ou de empresa, um "
             "proxy pode estar no caminho";
  // An oversized answer counts as unreadable, not as a connection failure.
  if (r.codigoCurl == CURLE_WRITE_ERROR && r.grandeDemais)
    return Falha(TipoDeFalha::RespostaInvalida, "A resposta do serviço de reconhecimento não pôde ser lida: " +
                                         causa + ".");
  // A connection that opened and dropped is told without the URL; one never opened names the cut
  // URL.
  if (r.conectou)
    return Falha(TipoDeFalha::ErroDeConexao, "A conexão com o serviço de reconhecimento falhou: " + causa + ".");
  return Falha(TipoDeFalha::ErroDeConexao, "Não foi possível conectar ao serviço de reconhecimento em " +
                                    texto_seguro::umaLinha(cfg.url, 200) + ": " + causa + ".");
}

// When the settings file could not be read, that reason alone becomes the message, capped at 1200
// characters.
Falha semChave(const Configuracao& cfg) {
  // The advice would send the user to a file that was never read.
  if (!cfg.arquivoNaoLido.empty())
    return Falha(TipoDeFalha::ChaveAusente, texto_seguro::umaLinha(cfg.arquivoNaoLido, 1200));
  return Falha(TipoDeFalha::ChaveAusente,
               "Nenhuma chave de acesso ao serviço de reconhecimento foi definida. Escreva "
               "chave_google = sua chave no arquivo de configuração (" + arquivoDeAjustes(cfg) +
                   "), ou defina a variável de ambiente FALATEXO_GOOGLE_API_KEY.");
}

std::string comTentativas(const std::string& mensagem, int tentativas, std::size_t pedaco, std::size_t pedacos) {
  std::string dita = mensagem;
  // The verb agrees with the count, singular only for 1.
  dita += std::string(tentativas == 1 ? " Foi feita " : " Foram feitas ") + comum::quantasDe(tentativas, "tentativa", "tentativas");
  // The piece number is shown one-based and only when there are several: piece 0 of 3 reads "no
  // trecho 1 de 3".
  if (pedacos > 1) dita += " no trecho " + std::to_string(pedaco + 1) + " de " + std::to_string(pedacos);
  return dita + ".";
}

Falha cancelado() { return Falha(TipoDeFalha::Cancelado, "O reconhecimento foi cancelado a pedido do usuário."); }

Falha audioVazio() {
  return Falha(TipoDeFalha::NadaReconhecido, "O áudio está vazio, não há fala para reconhecer.");
}

Falha nadaReconhecido() { return Falha(TipoDeFalha::NadaReconhecido, "Nenhuma fala foi reconhecida no áudio."); }

}  // namespace recusas
