#include "reconhecimento/reconhecimento.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "reconhecimento/corte_silencio.h"
#include "reconhecimento/envio_http.h"
#include "reconhecimento/flac.h"
#include "reconhecimento/leitura.h"
#include "reconhecimento/tentativas.h"
#include "reconhecimento/texto_seguro.h"

namespace reconhecimento {

namespace {

using json = nlohmann::json;
using Relogio = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kNenhum = std::numeric_limits<std::size_t>::max();

std::string apara(const std::string& s) {
  const char* espacos = " \t\r\n";
  auto i = s.find_first_not_of(espacos);
  if (i == std::string::npos) return "";
  return s.substr(i, s.find_last_not_of(espacos) - i + 1);
}

std::string duracao(milliseconds d) {
  long long ms = d.count();
  auto plural = [](long long n, const char* um, const char* varios) {
    return std::to_string(n) + (n == 1 ? um : varios);
  };
  if (ms >= 60000 && ms % 60000 == 0) return plural(ms / 60000, " minuto", " minutos");
  if (ms >= 1000 && ms % 1000 == 0) return plural(ms / 1000, " segundo", " segundos");
  return plural(ms, " milissegundo", " milissegundos");
}

// The service's error body {"error":{"code","message","status"}}, told in
// one safe line.
Falha erroDoServico(const envio_http::Resposta& r, const std::string& chave) {
  json corpo = json::parse(r.corpo, nullptr, false);
  const std::string http = "HTTP " + std::to_string(r.status);
  if (corpo.is_object() && corpo.contains("error") && corpo["error"].is_object()) {
    const json& erro = corpo["error"];
    if (erro.contains("message") && erro["message"].is_string()) {
      std::string status = erro.contains("status") && erro["status"].is_string()
                               ? texto_seguro::umaLinha(texto_seguro::mascaraChave(erro["status"].get<std::string>(), chave), 40)
                               : "";
      std::string mensagem = texto_seguro::daMensagem(erro["message"].get<std::string>(), chave);
      std::string oQue = r.status >= 400 && r.status < 500 && r.status != 429
                             ? "O serviço de reconhecimento recusou o pedido ("
                             : "O serviço de reconhecimento não atendeu o pedido (";
      return Falha("ErroDoServico",
                   oQue + http + (status.empty() ? "" : ", " + status) + "): " + mensagem);
    }
  }
  return Falha("ErroDoServico",
               "O serviço de reconhecimento respondeu com o código " + http + ".");
}

Falha falhaDeRede(const envio_http::Resposta& r, const Configuracao& cfg, milliseconds limite) {
  if (r.codigoCurl == CURLE_OPERATION_TIMEDOUT) {
    if (!r.conectou)
      return Falha("TempoEsgotado", "Não foi possível conectar ao serviço de reconhecimento em " +
                                        duracao(std::min(cfg.paraConectar, limite)) + ".");
    return Falha("TempoEsgotado",
                 "O serviço de reconhecimento não respondeu em " + duracao(limite) + ".");
  }
  std::string causa = envio_http::descreve(r);
  if (r.codigoCurl == CURLE_WRITE_ERROR && r.grandeDemais)
    return Falha("RespostaInvalida", "A resposta do serviço de reconhecimento não pôde ser lida: " +
                                         causa + ".");
  if (r.conectou)
    return Falha("ErroDeConexao", "A conexão com o serviço de reconhecimento falhou: " + causa + ".");
  return Falha("ErroDeConexao", "Não foi possível conectar ao serviço de reconhecimento em " +
                                    texto_seguro::umaLinha(cfg.url, 200) + ": " + causa + ".");
}

// The joined transcripts of one answer; "" when nothing was recognised.
std::string textoDaResposta(const std::string& corpo) {
  auto ilegivel = [] {
    return Falha("RespostaInvalida", "A resposta do serviço de reconhecimento não pôde ser lida.");
  };
  json resposta = json::parse(corpo, nullptr, false);
  if (resposta.is_discarded() || !resposta.is_object()) throw ilegivel();
  std::string texto;
  if (!resposta.contains("results")) return texto;
  const json& resultados = resposta["results"];
  if (!resultados.is_array()) throw ilegivel();
  for (const json& resultado : resultados) {
    if (!resultado.is_object() || !resultado.contains("alternatives")) continue;
    const json& alternativas = resultado["alternatives"];
    if (!alternativas.is_array() || alternativas.empty()) continue;
    const json& primeira = alternativas[0];
    if (!primeira.is_object() || !primeira.contains("transcript")) continue;
    if (!primeira["transcript"].is_string()) throw ilegivel();
    std::string parte = apara(primeira["transcript"].get<std::string>());
    if (parte.empty()) continue;
    if (!texto.empty()) texto += ' ';
    texto += parte;
  }
  return texto;
}

std::string enderecoDoServico(const Configuracao& cfg) {
  std::string base = cfg.url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/v1/speech:recognize";
}

// One call of reconhece: the pieces of one recording, several in flight at
// once, all driven from the caller's thread.
class Execucao {
 public:
  Execucao(const Configuracao& cfg, const DadosDeAudio& audio, const std::string& idioma,
           const Progresso& progresso)
      : cfg_(cfg),
        audio_(audio),
        idioma_(idioma),
        progresso_(progresso),
        endereco_(enderecoDoServico(cfg)),
        simultaneos_(static_cast<std::size_t>(std::clamp(cfg.pedidosSimultaneos, 1, 8))),
        intervalo_(std::max(cfg.intervaloDeProgresso, milliseconds(1))),
        acaso_(std::random_device{}()) {
    auto limites = corte_silencio::limites(audio.amostras.data(), audio.amostras.size(),
                                           corte_silencio::regraPara(audio.taxa));
    pedacos_.resize(limites.size() - 1);
    for (std::size_t i = 0; i < pedacos_.size(); ++i) {
      pedacos_[i].inicio = limites[i];
      pedacos_[i].fim = limites[i + 1];
    }
  }

  std::string roda() {
    auto proximoProgresso = Relogio::now() + intervalo_;
    auto avisa = [&] {
      if (Relogio::now() < proximoProgresso) return;
      if (progresso_ && !progresso_())
        throw Falha("Cancelado", "O reconhecimento foi cancelado a pedido do usuário.");
      proximoProgresso = Relogio::now() + intervalo_;
    };
    while (!terminou()) {
      // Encoding a piece takes tens of milliseconds: progress between them.
      while (ocupados() < simultaneos_ && proximo_ < pedacos_.size() && proximo_ < primeiraFalha_) {
        comeca(proximo_++);
        avisa();
      }
      auto agora = Relogio::now();
      auto ate = proximoProgresso;
      for (std::size_t i = 0; i < pedacos_.size(); ++i) {
        Pedaco& p = pedacos_[i];
        if (p.estado != Estado::Aguardando) continue;
        if (p.proxima <= agora) envia(i);
        else ate = std::min(ate, p.proxima);
      }
      auto espera = std::max(milliseconds(0), std::chrono::ceil<milliseconds>(ate - agora));
      if (envios_.emAndamento() == 0) {
        std::this_thread::sleep_for(espera);
      } else {
        for (auto& [id, resposta] : envios_.espera(espera)) trata(id, resposta);
      }
      avisa();
    }
    std::string texto;
    for (const Pedaco& p : pedacos_) {
      if (p.texto.empty()) continue;
      if (!texto.empty()) texto += ' ';
      texto += p.texto;
    }
    if (texto.empty()) throw Falha("NadaReconhecido", "Nenhuma fala foi reconhecida no áudio.");
    return texto;
  }

 private:
  enum class Estado { Novo, Enviando, Aguardando, Pronto, Falhou, Cancelado };
  struct Pedaco {
    std::size_t inicio = 0, fim = 0;
    Estado estado = Estado::Novo;
    int tentativas = 0;
    Relogio::time_point comeco{}, proxima{};
    milliseconds limite{};
    std::shared_ptr<const envio_http::Corpo> corpo;  // kept for the tries to come
    std::string texto;
    std::optional<Falha> falha;
  };

  std::size_t ocupados() const {
    return static_cast<std::size_t>(std::count_if(pedacos_.begin(), pedacos_.end(), [](const Pedaco& p) {
      return p.estado == Estado::Enviando || p.estado == Estado::Aguardando;
    }));
  }

  // True once every piece is done; throws the earliest final failure as
  // soon as every piece before it has its text.
  bool terminou() const {
    std::size_t limite = std::min(primeiraFalha_, pedacos_.size());
    for (std::size_t i = 0; i < limite; ++i)
      if (pedacos_[i].estado != Estado::Pronto) return false;
    if (primeiraFalha_ != kNenhum) throw *pedacos_[primeiraFalha_].falha;
    return true;
  }

  // Encoded only now, so memory holds no more pieces than are in flight.
  void comeca(std::size_t i) {
    Pedaco& p = pedacos_[i];
    json config = {{"encoding", "FLAC"}, {"sampleRateHertz", audio_.taxa}, {"languageCode", idioma_}};
    if (cfg_.pontuacao) config["enableAutomaticPunctuation"] = true;
    auto corpo = std::make_shared<envio_http::Corpo>();
    corpo->antes = R"({"config":)" + config.dump() + R"(,"audio":{"content":")";
    corpo->bytes = std::make_shared<const std::string>(
        flac::codifica(audio_.amostras.data() + p.inicio, p.fim - p.inicio, audio_.taxa));
    corpo->depois = "\"}}";
    p.corpo = std::move(corpo);
    p.comeco = Relogio::now();
    envia(i);
  }

  void envia(std::size_t i) {
    Pedaco& p = pedacos_[i];
    auto restante = cfg_.limiteDoPedaco - std::chrono::duration_cast<milliseconds>(Relogio::now() - p.comeco);
    p.limite = std::max(milliseconds(1), std::min(cfg_.limiteDoPedido, restante));
    ++p.tentativas;
    envios_.inicia(i, envio_http::Pedido{endereco_, cfg_.chave, p.corpo, cfg_.paraConectar, p.limite});
    p.estado = Estado::Enviando;
  }

  void trata(std::size_t i, const envio_http::Resposta& r) {
    Pedaco& p = pedacos_[i];
    if (p.estado != Estado::Enviando) return;
    if (r.codigoCurl == CURLE_OK && r.status >= 200 && r.status < 300) {
      try {
        p.texto = textoDaResposta(r.corpo);
      } catch (const Falha& f) {
        return falhou(i, f);
      }
      p.estado = Estado::Pronto;
      p.corpo.reset();
      return;
    }
    if (tentativas::valeTentarDeNovo(r.codigoCurl, r.status) && p.tentativas < cfg_.tentativas) {
      milliseconds pedida(0);
      if (r.codigoCurl == CURLE_OK)
        pedida = std::max(tentativas::deRetryAfter(r.retryAfter, std::time(nullptr)),
                          tentativas::deCorpoDeErro(r.corpo));
      double sorte = std::uniform_real_distribution<double>(0.0, 1.0)(acaso_);
      auto espera = tentativas::espera(cfg_, p.tentativas, pedida, r.status == 429, sorte);
      auto quando = Relogio::now() + espera;
      // A try that could not even start within the piece's time is not made.
      if (quando - p.comeco < cfg_.limiteDoPedaco) {
        p.estado = Estado::Aguardando;
        p.proxima = quando;
        return;
      }
    }
    Falha f = r.codigoCurl == CURLE_OK ? erroDoServico(r, cfg_.chave) : falhaDeRede(r, cfg_, p.limite);
    falhou(i, f);
  }

  void falhou(std::size_t i, const Falha& f) {
    Pedaco& p = pedacos_[i];
    std::string mensagem = f.what();
    mensagem += p.tentativas == 1 ? " Foi feita 1 tentativa"
                                  : " Foram feitas " + std::to_string(p.tentativas) + " tentativas";
    if (pedacos_.size() > 1)
      mensagem += " no trecho " + std::to_string(i + 1) + " de " + std::to_string(pedacos_.size());
    mensagem += ".";
    p.falha.emplace(f.tipo, texto_seguro::mascaraChave(mensagem, cfg_.chave));
    p.estado = Estado::Falhou;
    p.corpo.reset();
    if (i > primeiraFalha_) return;
    primeiraFalha_ = i;
    // Later pieces cannot change the outcome any more.
    for (std::size_t j = i + 1; j < pedacos_.size(); ++j) {
      Pedaco& q = pedacos_[j];
      if (q.estado == Estado::Enviando) envios_.cancela(j);
      if (q.estado == Estado::Enviando || q.estado == Estado::Aguardando) q.estado = Estado::Cancelado;
      q.corpo.reset();
    }
  }

  const Configuracao& cfg_;
  const DadosDeAudio& audio_;
  const std::string& idioma_;
  const Progresso& progresso_;
  const std::string endereco_;
  const std::size_t simultaneos_;
  const milliseconds intervalo_;
  std::mt19937 acaso_;
  std::vector<Pedaco> pedacos_;
  std::size_t proximo_ = 0;
  std::size_t primeiraFalha_ = kNenhum;
  envio_http::Envios envios_;
};

}  // namespace

Configuracao configuracaoDe(const configuracao::Ajustes& ajustes) {
  Configuracao cfg;
  cfg.url = ajustes.enderecoGoogle;
  cfg.chave = ajustes.chaveGoogle;
  cfg.pedidosSimultaneos = std::clamp(ajustes.pedidosSimultaneos, 1, 8);
  cfg.pontuacao = ajustes.pontuacao;
  return cfg;
}

Cliente::Cliente(Configuracao configuracao) : configuracao_(std::move(configuracao)) {}

namespace {

DadosDeAudio dadosDe(leitura::Audio lido) {
  DadosDeAudio dados;
  dados.taxa = lido.taxa;
  dados.amostras = std::move(lido.amostras);
  return dados;
}

}  // namespace

DadosDeAudio Cliente::grava(const std::string& arquivo) const { return dadosDe(leitura::le(arquivo)); }

DadosDeAudio Cliente::grava(audio::Leitor& leitor) const { return dadosDe(leitura::le(leitor)); }

std::string Cliente::reconhece(const DadosDeAudio& audio, const std::string& idioma,
                               const Progresso& progresso) const {
  const Configuracao& cfg = configuracao_;
  if (cfg.chave.empty())
    throw Falha("ChaveAusente",
                "Nenhuma chave de acesso ao serviço de reconhecimento foi definida. Escreva "
                "chave_google = sua chave no arquivo ~/.config/falatexo/falatexo.conf, ou defina "
                "a variável de ambiente FALATEXO_GOOGLE_API_KEY.");
  if (audio.taxa < 8000 || audio.taxa > 48000)
    throw std::invalid_argument("reconhece: taxa fora de 8000..48000 Hz");
  if (audio.amostras.empty())
    throw Falha("NadaReconhecido", "O áudio está vazio, não há fala para reconhecer.");
  return Execucao(cfg, audio, idioma, progresso).roda();
}

}  // namespace reconhecimento
