#include "reconhecimento/reconhecimento.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "reconhecimento/base64.h"
#include "reconhecimento/corte_silencio.h"
#include "reconhecimento/envio_http.h"
#include "reconhecimento/flac.h"
#include "reconhecimento/nivel_envio.h"
#include "reconhecimento/leitura_wav.h"

namespace reconhecimento {

namespace {

using json = nlohmann::json;

std::string apara(const std::string& s) {
  const char* espacos = " \t\r\n";
  auto i = s.find_first_not_of(espacos);
  if (i == std::string::npos) return "";
  return s.substr(i, s.find_last_not_of(espacos) - i + 1);
}

// The key must never reach the screen, even if a server echoes it back.
std::string semChave(std::string texto, const std::string& chave) {
  if (chave.empty()) return texto;
  for (auto i = texto.find(chave); i != std::string::npos; i = texto.find(chave, i))
    texto.replace(i, chave.size(), "***");
  return texto;
}

bool ehTemporario(const envio_http::Resposta& r) {
  switch (r.codigoCurl) {
    case CURLE_OK:
      return r.status == 429 || r.status == 500 || r.status == 503;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      return true;
    default:
      return false;
  }
}

// The service's error body {"error":{"code","message","status"}}.
Falha erroDoServico(const envio_http::Resposta& r) {
  json corpo = json::parse(r.corpo, nullptr, false);
  if (corpo.is_object() && corpo.contains("error") && corpo["error"].is_object()) {
    const json& erro = corpo["error"];
    std::string status = erro.value("status", "");
    std::string mensagem = erro.value("message", "");
    if (erro.contains("status") && erro["status"].is_string() && erro.contains("message") &&
        erro["message"].is_string())
      return Falha("ErroDoServico", "O serviço de reconhecimento recusou o pedido (HTTP " +
                                        std::to_string(r.status) + ", " + status + "): " + mensagem);
  }
  return Falha("ErroDoServico", "O serviço de reconhecimento respondeu com o código HTTP " +
                                    std::to_string(r.status) + ".");
}

std::string segundos(long n) { return std::to_string(n) + (n == 1 ? " segundo" : " segundos"); }

Falha falhaDeRede(const envio_http::Resposta& r, const Configuracao& cfg) {
  if (r.codigoCurl == CURLE_OPERATION_TIMEDOUT) {
    if (!r.conectou)
      return Falha("TempoEsgotado", "Não foi possível conectar ao serviço de reconhecimento em " +
                                        segundos(cfg.segundosParaConectar) + ".");
    return Falha("TempoEsgotado", "O serviço de reconhecimento ficou " +
                                      segundos(cfg.segundosSemDados) + " sem responder.");
  }
  if (r.conectou)
    return Falha("ErroDeConexao",
                 "A conexão com o serviço de reconhecimento caiu (" + r.erro + ").");
  return Falha("ErroDeConexao", "Não foi possível conectar ao serviço de reconhecimento em " +
                                    cfg.url + " (" + r.erro + ").");
}

// The joined transcripts of one answer; "" when nothing was recognised.
std::string textoDaResposta(const std::string& corpo) {
  json resposta = json::parse(corpo, nullptr, false);
  if (resposta.is_discarded() || !resposta.is_object())
    throw Falha("RespostaInvalida", "A resposta do serviço de reconhecimento não pôde ser lida.");
  std::string texto;
  if (!resposta.contains("results")) return texto;
  const json& resultados = resposta["results"];
  if (!resultados.is_array())
    throw Falha("RespostaInvalida", "A resposta do serviço de reconhecimento não pôde ser lida.");
  for (const json& resultado : resultados) {
    if (!resultado.is_object() || !resultado.contains("alternatives")) continue;
    const json& alternativas = resultado["alternatives"];
    if (!alternativas.is_array() || alternativas.empty()) continue;
    const json& primeira = alternativas[0];
    if (!primeira.is_object() || !primeira.contains("transcript")) continue;
    if (!primeira["transcript"].is_string())
      throw Falha("RespostaInvalida", "A resposta do serviço de reconhecimento não pôde ser lida.");
    std::string parte = apara(primeira["transcript"].get<std::string>());
    if (parte.empty()) continue;
    if (!texto.empty()) texto += ' ';
    texto += parte;
  }
  return texto;
}

std::string url(const Configuracao& cfg) {
  std::string base = cfg.url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/v1/speech:recognize";
}

// One piece, with the retries a busy service calls for.
std::string reconhecePedaco(const Configuracao& cfg, const int16_t* amostras, std::size_t n,
                            const std::string& idioma) {
  std::vector<int16_t> pedaco(amostras, amostras + n);
  nivel_envio::prepara(pedaco);
  json corpo = {{"config",
                 {{"encoding", "FLAC"}, {"sampleRateHertz", DadosDeAudio::kTaxa}, {"languageCode", idioma}}},
                {"audio", {{"content", base64::codifica(flac::codifica(pedaco.data(), n, DadosDeAudio::kTaxa))}}}};
  pedaco = {};
  envio_http::Pedido pedido{url(cfg), cfg.chave, corpo.dump(), cfg.segundosParaConectar,
                            cfg.segundosSemDados};
  corpo = json();  // the encoded audio now lives only in the request body

  long espera = cfg.esperaInicialMs;
  for (int tentativa = 0;; ++tentativa) {
    envio_http::Resposta r = envio_http::envia(pedido);
    if (ehTemporario(r) && tentativa < cfg.novasTentativas) {
      std::this_thread::sleep_for(std::chrono::milliseconds(espera));
      espera *= 2;
      continue;
    }
    if (r.codigoCurl != 0) throw falhaDeRede(r, cfg);
    if (r.status < 200 || r.status >= 300) throw erroDoServico(r);
    return textoDaResposta(r.corpo);
  }
}

}  // namespace

Configuracao configuracaoDe(const configuracao::Ajustes& ajustes) {
  Configuracao cfg;
  cfg.url = ajustes.enderecoGoogle;
  cfg.chave = ajustes.chaveGoogle;
  return cfg;
}

Cliente::Cliente(Configuracao configuracao) : configuracao_(std::move(configuracao)) {}

DadosDeAudio Cliente::grava(const std::string& wav) const {
  DadosDeAudio dados;
  dados.amostras = leitura_wav::leMono(wav, DadosDeAudio::kTaxa);
  return dados;
}

std::string Cliente::reconhece(const DadosDeAudio& audio, const std::string& idioma,
                               const Progresso&) const {
  const Configuracao& cfg = configuracao_;
  if (cfg.chave.empty())
    throw Falha("ChaveAusente",
                "Nenhuma chave de acesso ao serviço de reconhecimento foi definida. Escreva "
                "chave_google = sua chave no arquivo ~/.config/falatexo/falatexo.conf, ou defina "
                "a variável de ambiente FALATEXO_GOOGLE_API_KEY.");
  if (audio.amostras.empty())
    throw Falha("NadaReconhecido", "O áudio está vazio, não há fala para reconhecer.");
  try {
    auto limites = corte_silencio::limites(audio.amostras.data(), audio.amostras.size(),
                                           corte_silencio::regraPara(DadosDeAudio::kTaxa));
    std::string texto;
    for (std::size_t i = 0; i + 1 < limites.size(); ++i) {
      std::string parte = reconhecePedaco(cfg, audio.amostras.data() + limites[i],
                                          limites[i + 1] - limites[i], idioma);
      if (parte.empty()) continue;
      if (!texto.empty()) texto += ' ';
      texto += parte;
    }
    if (texto.empty())
      throw Falha("NadaReconhecido", "Nenhuma fala foi reconhecida no áudio.");
    return texto;
  } catch (Falha& f) {
    throw Falha(f.tipo, semChave(f.what(), cfg.chave));
  }
}

}  // namespace reconhecimento
