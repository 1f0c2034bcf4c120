#include "reconhecimento/reconhecimento.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "comum/texto.h"
#include "reconhecimento/corte_silencio.h"
#include "reconhecimento/envio_http.h"
#include "reconhecimento/flac.h"
#include "reconhecimento/frases.h"
#include "reconhecimento/leitura.h"
#include "reconhecimento/recusas.h"
#include "reconhecimento/tentativas.h"
#include "reconhecimento/texto_seguro.h"

using comum::Falha;
using comum::TipoDeFalha;
using comum::apara;

namespace reconhecimento {

namespace {

using json = nlohmann::json;
using Relogio = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kNenhum = std::numeric_limits<std::size_t>::max();

std::string duracao(milliseconds d) {
  long long ms = d.count();
  auto plural = [](long long n, const char* um, const char* varios) {
    return std::to_string(n) + (n == 1 ? um : varios);
  };
  if (ms >= 60000 && ms % 60000 == 0) return plural(ms / 60000, " minuto", " minutos");
  if (ms >= 1000 && ms % 1000 == 0) return plural(ms / 1000, " segundo", " segundos");
  return plural(ms, " milissegundo", " milissegundos");
}

void registra(const Configuracao& cfg, const std::string& linha) {
  if (cfg.registra) return cfg.registra(linha);
  std::fprintf(stderr, "%s\n", linha.c_str());
  std::fflush(stderr);
}

// The settings file the user would look in: the one read, or where it is
// looked for.
std::string arquivoDeAjustes(const Configuracao& cfg) {
  if (!cfg.arquivoDeAjustes.empty()) return texto_seguro::umaLinha(cfg.arquivoDeAjustes, 1000);
  return texto_seguro::umaLinha(configuracao::caminhoDoArquivo([](const char* v) { return std::getenv(v); }), 1000);
}

// A final refusal, and how it is told.
struct Recusa {
  Falha falha;
  bool doAudio = false;        // AudioRecusado
  bool dizTentativas = true;   // the tries and the piece mean something to the user
  bool paraSempre = false;     // Recusado: asking again would not mend it
};

// What Google said, raw but safe, for the log: its status, reason and
// message. The message is cut on its own, so however long it is, its
// start is in the line.
std::string paraOLog(const recusas::Erro& e, const std::string& corpo, const std::string& chave) {
  std::string linha = "o serviço respondeu HTTP " + std::to_string(e.status);
  auto curto = [&](const std::string& t) { return texto_seguro::umaLinha(texto_seguro::mascaraChave(t, chave), 100); };
  if (!e.estado.empty()) linha += ", " + curto(e.estado);
  if (!e.motivo.empty()) linha += ", motivo " + curto(e.motivo);
  const std::string& dito = e.legivel && !e.mensagem.empty() ? e.mensagem : corpo;
  const std::string bruto = texto_seguro::umaLinha(texto_seguro::mascaraChave(dito, chave), 2000);
  return linha + ": " + (bruto.find_first_not_of(' ') == std::string::npos ? "(resposta sem texto)" : bruto);
}

// The service's error body {"error":{"code","message","status","details"}}:
// a reason Google names is told in one Portuguese sentence; anything else
// in one safe line around Google's message.
Recusa erroDoServico(const envio_http::Resposta& r, const Configuracao& cfg) {
  const recusas::Erro e = recusas::le(r.status, r.corpo);
  registra(cfg, "Reconhecimento: " + paraOLog(e, r.corpo, cfg.chave));
  auto explica = [](const std::string& frase, bool dizTentativas) {
    return Recusa{Falha(TipoDeFalha::ErroDoServico, frase), false, dizTentativas, true};
  };
  const recusas::Causa causa = recusas::causa(e);
  switch (causa) {
    case recusas::Causa::ChaveInvalida:
      // A key kept nowhere yet has no place to look it up in.
      return explica(cfg.chaveSoNaMemoria ? "O Google recusou a chave: ela não é válida."
                     : cfg.chaveDoAmbiente
                         ? "O Google recusou a chave: ela não é válida. Confira a variável de ambiente "
                           "FALATEXO_GOOGLE_API_KEY."
                         : "O Google recusou a chave: ela não é válida. Confira a chave_google no arquivo "
                           "de configuração: " + arquivoDeAjustes(cfg),
                     false);
    case recusas::Causa::ChaveSemPermissao:
      return explica("Esta chave do Google não tem permissão para usar o reconhecimento de fala. Confira "
                     "as restrições da chave no console do Google Cloud.",
                     false);
    case recusas::Causa::ServicoDesativado:
      return explica("O reconhecimento de fala não está ativado no projeto desta chave. Ative a Cloud "
                     "Speech-to-Text API no console do Google Cloud.",
                     false);
    case recusas::Causa::SemFaturamento:
      return explica("O projeto desta chave não tem o faturamento ativado no Google Cloud. Ative o "
                     "faturamento para usar o reconhecimento de fala.",
                     false);
    case recusas::Causa::Cota: {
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
  const bool recusou = r.status >= 400 && r.status < 500 && r.status != 429;
  if (!e.legivel)
    return Recusa{Falha(TipoDeFalha::ErroDoServico, "O serviço de reconhecimento respondeu com o código " + http + "."),
                  false, true, recusou};
  std::string status = texto_seguro::umaLinha(texto_seguro::mascaraChave(e.estado, cfg.chave), 40);
  std::string mensagem = texto_seguro::daMensagem(e.mensagem, cfg.chave);
  std::string oQue = recusou ? "O serviço de reconhecimento recusou o pedido ("
                             : "O serviço de reconhecimento não atendeu o pedido (";
  return Recusa{Falha(TipoDeFalha::ErroDoServico, oQue + http + (status.empty() ? "" : ", " + status) + "): " + mensagem),
                causa == recusas::Causa::Audio, true, recusou};
}

Falha falhaDeRede(const envio_http::Resposta& r, const Configuracao& cfg, milliseconds limite) {
  // The user hears a cause in Portuguese; the log keeps libcurl's own, which names the detail.
  registra(cfg, "Reconhecimento: a troca com " + texto_seguro::umaLinha(cfg.url, 200) + " falhou: libcurl " +
                    texto_seguro::daMensagem(envio_http::textoDoLibcurl(r), cfg.chave));
  if (r.codigoCurl == CURLE_OPERATION_TIMEDOUT) {
    if (!r.conectou)
      return Falha(TipoDeFalha::TempoEsgotado, "Não foi possível conectar ao serviço de reconhecimento em " +
                                        duracao(std::min(cfg.paraConectar, limite)) + ".");
    return Falha(TipoDeFalha::TempoEsgotado,
                 "O serviço de reconhecimento não respondeu em " + duracao(limite) + ".");
  }
  std::string causa = envio_http::descreve(r);
  if (envio_http::certificadoRecusado(r))
    causa += ". Confira se a data e a hora do computador estão certas; numa rede de escola ou de empresa, um "
             "proxy pode estar no caminho";
  if (r.codigoCurl == CURLE_WRITE_ERROR && r.grandeDemais)
    return Falha(TipoDeFalha::RespostaInvalida, "A resposta do serviço de reconhecimento não pôde ser lida: " +
                                         causa + ".");
  if (r.conectou)
    return Falha(TipoDeFalha::ErroDeConexao, "A conexão com o serviço de reconhecimento falhou: " + causa + ".");
  return Falha(TipoDeFalha::ErroDeConexao, "Não foi possível conectar ao serviço de reconhecimento em " +
                                    texto_seguro::umaLinha(cfg.url, 200) + ": " + causa + ".");
}

// One answer as read: the joined transcripts ("" when nothing was
// recognised), the words when asked for, and what the log should hear.
struct Lido {
  std::string texto;
  std::vector<Palavra> palavras;  // times within the piece
  int temposTrocados = 0;         // word times mended (palavras::conserta)
  bool frasesNaoUsadas = false;   // the phrase hints timed out: they had no effect
  std::string porQue;             // the service's word on that, raw
};

// `cobrado` gets the answer's totalBilledTime, read first: an answer
// billed is billed even when the rest of it cannot be read. Words, and so
// their times, are read only `comPalavras`: a time never costs the text.
Lido daResposta(const std::string& corpo, bool comPalavras, long long duracaoUs,
                std::optional<milliseconds>& cobrado) {
  auto ilegivel = [] {
    return Falha(TipoDeFalha::RespostaInvalida, "A resposta do serviço de reconhecimento não pôde ser lida.");
  };
  json resposta = json::parse(corpo, nullptr, false);
  if (resposta.is_discarded() || !resposta.is_object()) throw ilegivel();
  if (resposta.contains("totalBilledTime") && resposta["totalBilledTime"].is_string())
    cobrado = tentativas::deDuracao(resposta["totalBilledTime"].get<std::string>());
  Lido lido;
  if (resposta.contains("speechAdaptationInfo") && resposta["speechAdaptationInfo"].is_object()) {
    const json& adaptacao = resposta["speechAdaptationInfo"];
    lido.frasesNaoUsadas = adaptacao.contains("adaptationTimeout") && adaptacao["adaptationTimeout"].is_boolean() &&
                           adaptacao["adaptationTimeout"].get<bool>();
    if (adaptacao.contains("timeoutMessage") && adaptacao["timeoutMessage"].is_string())
      lido.porQue = adaptacao["timeoutMessage"].get<std::string>();
  }
  if (!resposta.contains("results")) return lido;
  const json& resultados = resposta["results"];
  if (!resultados.is_array()) throw ilegivel();
  for (const json& resultado : resultados) {
    if (!resultado.is_object() || !resultado.contains("alternatives")) continue;
    const json& alternativas = resultado["alternatives"];
    if (!alternativas.is_array() || alternativas.empty()) continue;
    const json& primeira = alternativas[0];
    if (!primeira.is_object() || !primeira.contains("transcript")) continue;
    if (!primeira["transcript"].is_string()) throw ilegivel();
    std::string parte = apara(primeira["transcript"].get<std::string>(), " \t\r\n");
    if (parte.empty()) continue;
    if (comPalavras) palavras::le(primeira, lido.palavras);
    if (!lido.texto.empty()) lido.texto += ' ';
    lido.texto += parte;
  }
  // Times run across the answer's results, so neighbours are the answer's.
  lido.temposTrocados = palavras::conserta(lido.palavras, duracaoUs);
  return lido;
}

// Google's model for long speech, in the languages Google offers it in.
std::string modeloPara(const Configuracao& cfg, const std::string& idioma) {
  if (cfg.modelo != "automatico") return cfg.modelo;
  for (const char* com : {"pt-BR", "en-US", "es-ES", "fr-FR", "it-IT", "de-DE"})
    if (idioma == com) return "latest_long";
  return "";
}

std::string enderecoDoServico(const Configuracao& cfg) {
  std::string base = cfg.url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/v1/speech:recognize";
}

Falha semChave(const Configuracao& cfg) {
  // The advice would send the user to a file that was never read.
  if (!cfg.arquivoNaoLido.empty())
    return Falha(TipoDeFalha::ChaveAusente, texto_seguro::umaLinha(cfg.arquivoNaoLido, 1200));
  return Falha(TipoDeFalha::ChaveAusente,
               "Nenhuma chave de acesso ao serviço de reconhecimento foi definida. Escreva "
               "chave_google = sua chave no arquivo " + arquivoDeAjustes(cfg) +
                   ", ou defina a variável de ambiente FALATEXO_GOOGLE_API_KEY.");
}

}  // namespace

struct Cliente::Memoria {
  std::mutex mutex;
  std::set<std::string> semModelo;  // languages the service refused the model for

  bool temModelo(const std::string& idioma) {
    std::lock_guard<std::mutex> trava(mutex);
    return semModelo.count(idioma) == 0;
  }
  // True the first time only.
  bool esqueceModelo(const std::string& idioma) {
    std::lock_guard<std::mutex> trava(mutex);
    return semModelo.insert(idioma).second;
  }
};

namespace {

// One run of reconhece or reconhecePartes: the pieces of successive parts,
// several in flight at once, all driven from the caller's thread.
class Execucao {
 public:
  Execucao(const Configuracao& cfg, Cliente::Memoria& memoria, const std::string& idioma,
           const Progresso& progresso, Cobranca* cobranca, const AndamentoDosPedacos* andamento = nullptr)
      : cfg_(cfg),
        memoria_(memoria),
        idioma_(idioma),
        progresso_(progresso),
        cobranca_(cobranca),
        andamento_(andamento),
        endereco_(enderecoDoServico(cfg)),
        simultaneos_(static_cast<std::size_t>(std::clamp(cfg.pedidosSimultaneos, 1, 16))),
        intervalo_(std::max(cfg.intervaloDeProgresso, milliseconds(1))),
        acaso_(std::random_device{}()) {}

  // One audio, not copied: the caller keeps it alive. Its words (when the
  // settings ask for them) in the audio's timeline.
  Cliente::Reconhecido umaVez(const DadosDeAudio& audio) {
    unico_ = &audio;
    Cliente::Reconhecido r;
    std::optional<FalhaDaParte> falha = roda([&](const ParteReconhecida& p) {
      r.texto = p.texto;
      r.palavras = p.palavras;
      r.frasesNaoUsadas = p.frasesNaoUsadas;
      return true;
    });
    if (falha) std::rethrow_exception(falha->falha);
    if (r.texto.empty()) throw Falha(TipoDeFalha::NadaReconhecido, "Nenhuma fala foi reconhecida no áudio.");
    return r;
  }

  std::optional<FalhaDaParte> varias(const ProximaParte& proxima, const ParteFeita& feita) {
    proxima_ = &proxima;
    return roda(feita);
  }

 private:
  enum class Estado { Novo, Enviando, Aguardando, Pronto, Falhou, Cancelado };
  struct PedacoDaParte {
    std::size_t inicio = 0, fim = 0;
    Estado estado = Estado::Novo;
    int tentativas = 0;
    Relogio::time_point comeco{}, proxima{};
    milliseconds limite{};
    std::shared_ptr<const envio_http::Corpo> corpo;  // kept for the tries to come
    bool comModelo = false;  // the body names a model
    std::string texto;
    std::vector<Palavra> palavras;  // times within the piece
    bool frasesNaoUsadas = false;
    std::optional<Falha> falha;
    bool falhaDoAudio = false;
    bool recusado = false;  // for good: a Recusado
  };
  struct Parte {
    int indice = 0;
    int taxa = 16000;
    std::optional<DadosDeAudio> propria;   // the producer's audio, until every piece has started
    const DadosDeAudio* audio = nullptr;  // what its pieces are cut from
    std::vector<PedacoDaParte> pedacos;
    std::size_t proximo = 0;  // next piece to start
    std::size_t primeiraFalha = kNenhum;
    std::exception_ptr falhaDireta;  // before any piece: reading it, the key, its rate
    bool naLeitura = false;
  };
  enum class Andamento { Pendente, Pronta, Falhou };

  std::optional<FalhaDaParte> roda(const ParteFeita& feita) {
    proximoProgresso_ = Relogio::now() + intervalo_;
    for (;;) {
      while (!partes_.empty()) {
        Parte& p = partes_.front();
        Andamento s = andamento(p);
        if (s == Andamento::Pendente) break;
        if (s == Andamento::Falhou) return FalhaDaParte{p.indice, falhaDe(p), p.naLeitura};
        ParteReconhecida r = junta(p);
        partes_.pop_front();
        if (!feita(r)) return std::nullopt;  // the destructor aborts what is in flight
      }
      if (partes_.empty() && acabou_) return std::nullopt;
      // Encoding a piece or reading a part takes a while: progress between them.
      while (ocupados() < simultaneos_) {
        Parte* alvo = partes_.empty() ? nullptr : &partes_.back();
        if (alvo && alvo->proximo < alvo->pedacos.size() && alvo->primeiraFalha == kNenhum) {
          comeca(*alvo, alvo->proximo++);
          if (alvo->proximo == alvo->pedacos.size()) alvo->propria.reset();
        } else if (!acabou_ && partes_.size() < simultaneos_) {
          produz();
        } else {
          break;
        }
        avisa();
      }
      if (!partes_.empty() && andamento(partes_.front()) != Andamento::Pendente) continue;
      auto agora = Relogio::now();
      auto ate = proximoProgresso_;
      // By index: a try that cannot be set up fails its part, and drops the parts after it.
      for (std::size_t k = 0; k < partes_.size(); ++k) {
        Parte& p = partes_[k];
        for (std::size_t i = 0; i < p.pedacos.size(); ++i) {
          PedacoDaParte& q = p.pedacos[i];
          if (q.estado != Estado::Aguardando) continue;
          if (q.proxima <= agora) envia(p, i);
          else ate = std::min(ate, q.proxima);
        }
      }
      auto espera = std::max(milliseconds(0), std::chrono::ceil<milliseconds>(ate - agora));
      if (envios_.emAndamento() == 0) {
        std::this_thread::sleep_for(espera);
      } else {
        for (auto& [id, resposta] : envios_.espera(espera)) trata(id, resposta);
      }
      avisa();
    }
  }

  void avisa() {
    if (Relogio::now() < proximoProgresso_) return;
    if (progresso_ && !progresso_())
      throw Falha(TipoDeFalha::Cancelado, "O reconhecimento foi cancelado a pedido do usuário.");
    proximoProgresso_ = Relogio::now() + intervalo_;
  }

  // A part fails with its earliest failing piece, once every piece before
  // that one has its text.
  Andamento andamento(const Parte& p) const {
    if (p.falhaDireta) return Andamento::Falhou;
    std::size_t limite = std::min(p.primeiraFalha, p.pedacos.size());
    for (std::size_t i = 0; i < limite; ++i)
      if (p.pedacos[i].estado != Estado::Pronto) return Andamento::Pendente;
    return p.primeiraFalha == kNenhum ? Andamento::Pronta : Andamento::Falhou;
  }

  static std::exception_ptr falhaDe(const Parte& p) {
    if (p.falhaDireta) return p.falhaDireta;
    const PedacoDaParte& q = p.pedacos[p.primeiraFalha];
    if (q.falhaDoAudio) return std::make_exception_ptr(AudioRecusado(q.falha->tipo, q.falha->what()));
    if (q.recusado) return std::make_exception_ptr(Recusado(q.falha->tipo, q.falha->what()));
    return std::make_exception_ptr(*q.falha);
  }

  // The pieces' texts in the recording's order, their words moved from
  // each piece's timeline to the part's by the piece's first sample.
  static ParteReconhecida junta(Parte& p) {
    ParteReconhecida r;
    r.indice = p.indice;
    r.taxa = p.taxa;
    for (PedacoDaParte& q : p.pedacos) {
      if (!q.texto.empty()) {
        if (!r.texto.empty()) r.texto += ' ';
        r.texto += q.texto;
      }
      const long long inicio = palavras::emMicrossegundos(q.inicio, p.taxa);
      for (Palavra w : q.palavras) {
        w.inicioUs += inicio;
        w.fimUs += inicio;
        r.palavras.push_back(std::move(w));
      }
      r.frasesNaoUsadas = r.frasesNaoUsadas || q.frasesNaoUsadas;
      r.trechos.push_back(Trecho{q.inicio, q.fim, std::move(q.texto)});
    }
    return r;
  }

  // Reads the next part only now, so memory holds no more parts than the
  // slots can use.
  void produz() {
    Parte p;
    p.indice = proximoIndice_;
    if (unico_) {
      acabou_ = true;
      p.audio = unico_;
    } else {
      try {
        p.propria = (*proxima_)();
      } catch (const Falha& f) {
        if (f.tipo == TipoDeFalha::Cancelado) throw;
        p.falhaDireta = std::current_exception();
      } catch (...) {
        p.falhaDireta = std::current_exception();
      }
      if (p.falhaDireta) {
        p.naLeitura = true;
        acabou_ = true;
        partes_.push_back(std::move(p));
        return;
      }
      if (!p.propria) {
        acabou_ = true;
        return;
      }
    }
    ++proximoIndice_;
    partes_.push_back(std::move(p));
    Parte& nova = partes_.back();
    if (nova.propria) nova.audio = &*nova.propria;
    const DadosDeAudio& audio = *nova.audio;
    nova.taxa = audio.taxa;
    try {
      if (cfg_.chave.empty()) throw semChave(cfg_);
      if (audio.taxa < 8000 || audio.taxa > 48000)
        throw std::invalid_argument("reconhece: taxa fora de 8000..48000 Hz");
    } catch (...) {
      nova.falhaDireta = std::current_exception();
      nova.propria.reset();
      acabou_ = true;
      return;
    }
    if (audio.amostras.empty()) return;  // nothing to send: a part without speech
    auto limites = corte_silencio::limites(audio.amostras.data(), audio.amostras.size(),
                                           corte_silencio::regraPara(audio.taxa));
    nova.pedacos.resize(limites.size() - 1);
    for (std::size_t i = 0; i < nova.pedacos.size(); ++i) {
      nova.pedacos[i].inicio = limites[i];
      nova.pedacos[i].fim = limites[i + 1];
    }
  }

  std::size_t ocupados() const {
    std::size_t n = 0;
    for (const Parte& p : partes_)
      n += static_cast<std::size_t>(std::count_if(p.pedacos.begin(), p.pedacos.end(), [](const PedacoDaParte& q) {
        return q.estado == Estado::Enviando || q.estado == Estado::Aguardando;
      }));
    return n;
  }

  static std::size_t idDe(const Parte& p, std::size_t i) {
    return static_cast<std::size_t>(p.indice) * kPedacosPorParte + i;
  }

  Parte* parteDoId(std::size_t id) {
    if (partes_.empty()) return nullptr;
    const std::size_t indice = id / kPedacosPorParte;
    const std::size_t primeira = static_cast<std::size_t>(partes_.front().indice);
    if (indice < primeira || indice - primeira >= partes_.size()) return nullptr;
    return &partes_[indice - primeira];
  }

  // The body up to the audio: the config, with or without the model.
  std::string antesDoAudio(int taxa, const std::string& modelo) const {
    json config = {{"encoding", "FLAC"}, {"sampleRateHertz", taxa}, {"languageCode", idioma_}};
    if (cfg_.pontuacao) config["enableAutomaticPunctuation"] = true;
    if (cfg_.legendas != "nao") config["enableWordTimeOffsets"] = true;
    if (!modelo.empty()) config["model"] = modelo;
    if (!cfg_.frases.empty()) config["speechContexts"] = json::array({{{"phrases", cfg_.frases}}});
    return R"({"config":)" + config.dump(-1, ' ', false, json::error_handler_t::replace) +
           R"(,"audio":{"content":")";
  }

  // Encoded only now, so memory holds no more pieces than are in flight.
  void comeca(Parte& parte, std::size_t i) {
    PedacoDaParte& p = parte.pedacos[i];
    const std::string modelo = memoria_.temModelo(idioma_) ? modeloPara(cfg_, idioma_) : "";
    p.comModelo = !modelo.empty();
    auto corpo = std::make_shared<envio_http::Corpo>();
    corpo->antes = antesDoAudio(parte.taxa, modelo);
    const int16_t* amostras = parte.audio->amostras.data() + p.inicio;
    try {
      corpo->bytes = std::make_shared<const std::string>(
          cfg_.codifica ? cfg_.codifica(amostras, p.fim - p.inicio, parte.taxa)
                        : flac::codifica(amostras, p.fim - p.inicio, parte.taxa));
    } catch (const Falha& f) {
      return falhou(parte, i, f, false);
    }
    corpo->depois = "\"}}";
    p.corpo = std::move(corpo);
    p.comeco = Relogio::now();
    envia(parte, i);
    conta(parte, i, false);
  }

  void conta(const Parte& parte, std::size_t i, bool respondido) {
    if (!andamento_ || !*andamento_) return;
    const PedacoDaParte& p = parte.pedacos[i];
    const auto ms = static_cast<long long>(p.fim - p.inicio) * 1000 / parte.taxa;
    (*andamento_)(PedacoNoServico{parte.indice, i, milliseconds(ms), respondido});
  }

  void envia(Parte& parte, std::size_t i) {
    PedacoDaParte& p = parte.pedacos[i];
    auto restante = cfg_.limiteDoPedaco - std::chrono::duration_cast<milliseconds>(Relogio::now() - p.comeco);
    p.limite = std::max(milliseconds(1), std::min(cfg_.limiteDoPedido, restante));
    try {
      envios_.inicia(idDe(parte, i),
                     envio_http::Requisicao{endereco_, cfg_.chave, p.corpo, cfg_.paraConectar, p.limite});
    } catch (const Falha& f) {
      return falhou(parte, i, f, p.tentativas > 0);
    }
    ++p.tentativas;
    p.estado = Estado::Enviando;
  }

  void trata(std::size_t id, const envio_http::Resposta& r) {
    Parte* parte = parteDoId(id);
    if (!parte) return;
    const std::size_t i = id % kPedacosPorParte;
    if (i >= parte->pedacos.size()) return;
    PedacoDaParte& p = parte->pedacos[i];
    if (p.estado != Estado::Enviando) return;
    if (r.codigoCurl == CURLE_OK && r.status >= 200 && r.status < 300) {
      std::optional<milliseconds> cobrado;
      Lido lido;
      try {
        lido = daResposta(r.corpo, cfg_.legendas != "nao", palavras::emMicrossegundos(p.fim - p.inicio, parte->taxa),
                          cobrado);
      } catch (const Falha& f) {
        cobra(cobrado);
        return falhou(*parte, i, f);
      }
      cobra(cobrado);
      const std::string trecho = "trecho " + std::to_string(i + 1) + " de " + std::to_string(parte->pedacos.size());
      if (lido.temposTrocados > 0)
        registra(cfg_, "Reconhecimento: a resposta do " + trecho + " trouxe " + std::to_string(lido.temposTrocados) +
                           (lido.temposTrocados == 1
                                ? " tempo de palavra ilegível ou fora do trecho, trocado pelo mais próximo que vale."
                                : " tempos de palavra ilegíveis ou fora do trecho, trocados pelos mais próximos que "
                                  "valem."));
      if (lido.frasesNaoUsadas)
        registra(cfg_, "Reconhecimento: o Google não usou as frases no " + trecho + " (adaptationTimeout" +
                           (lido.porQue.empty() ? "" : ": " + texto_seguro::daMensagem(lido.porQue, cfg_.chave)) + ")");
      p.texto = std::move(lido.texto);
      p.palavras = std::move(lido.palavras);
      p.frasesNaoUsadas = lido.frasesNaoUsadas;
      p.estado = Estado::Pronto;
      p.corpo.reset();
      conta(*parte, i, true);
      return;
    }
    // A model the language lacks: once more at once without it, and the
    // language's later pieces go without it from the start.
    if (r.codigoCurl == CURLE_OK && p.comModelo &&
        recusas::causa(recusas::le(r.status, r.corpo)) == recusas::Causa::ModeloNaoSuportado) {
      if (memoria_.esqueceModelo(idioma_))
        registra(cfg_, "Reconhecimento: o Google não oferece o modelo " + modeloPara(cfg_, idioma_) +
                           " para o idioma " + idioma_ + "; os pedidos nesse idioma seguem sem modelo (" +
                           paraOLog(recusas::le(r.status, r.corpo), r.corpo, cfg_.chave) + ").");
      auto corpo = std::make_shared<envio_http::Corpo>(*p.corpo);
      corpo->antes = antesDoAudio(parte->taxa, "");
      p.corpo = std::move(corpo);
      p.comModelo = false;
      p.estado = Estado::Aguardando;
      p.proxima = Relogio::now();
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
    if (r.codigoCurl != CURLE_OK) return falhou(*parte, i, falhaDeRede(r, cfg_, p.limite));
    Recusa recusa = erroDoServico(r, cfg_);
    falhou(*parte, i, recusa.falha, recusa.dizTentativas, recusa.doAudio, recusa.paraSempre);
  }

  void cobra(const std::optional<milliseconds>& cobrado) {
    if (!cobrado || !cobranca_) return;
    cobranca_->tempo += *cobrado;
    cobranca_->informada = true;
  }

  void cancela(Parte& parte, std::size_t desde) {
    for (std::size_t j = desde; j < parte.pedacos.size(); ++j) {
      PedacoDaParte& q = parte.pedacos[j];
      if (q.estado == Estado::Enviando) envios_.cancela(idDe(parte, j));
      if (q.estado == Estado::Enviando || q.estado == Estado::Aguardando) q.estado = Estado::Cancelado;
      q.corpo.reset();
    }
  }

  void falhou(Parte& parte, std::size_t i, const Falha& f, bool dizTentativas = true, bool doAudio = false,
              bool recusado = false) {
    PedacoDaParte& p = parte.pedacos[i];
    std::string mensagem = f.what();
    if (dizTentativas) {
      mensagem += p.tentativas == 1 ? " Foi feita 1 tentativa"
                                    : " Foram feitas " + std::to_string(p.tentativas) + " tentativas";
      if (parte.pedacos.size() > 1)
        mensagem += " no trecho " + std::to_string(i + 1) + " de " + std::to_string(parte.pedacos.size());
      mensagem += ".";
    }
    p.falha.emplace(f.tipo, texto_seguro::mascaraChave(mensagem, cfg_.chave));
    p.falhaDoAudio = doAudio;
    p.recusado = recusado;
    p.estado = Estado::Falhou;
    p.corpo.reset();
    if (i > parte.primeiraFalha) return;
    parte.primeiraFalha = i;
    parte.propria.reset();
    // Later pieces, and every later part, cannot change the outcome any more.
    cancela(parte, i + 1);
    while (&partes_.back() != &parte) {
      cancela(partes_.back(), 0);
      partes_.pop_back();
    }
    acabou_ = true;
  }

  static constexpr std::size_t kPedacosPorParte = std::size_t(1) << 32;

  const Configuracao& cfg_;
  Cliente::Memoria& memoria_;
  const std::string& idioma_;
  const Progresso& progresso_;
  Cobranca* cobranca_;
  const AndamentoDosPedacos* andamento_;
  const std::string endereco_;
  const std::size_t simultaneos_;
  const milliseconds intervalo_;
  std::mt19937 acaso_;
  const DadosDeAudio* unico_ = nullptr;
  const ProximaParte* proxima_ = nullptr;
  std::deque<Parte> partes_;  // produced, not yet handed over
  int proximoIndice_ = 0;
  bool acabou_ = false;       // no part is to be produced any more
  Relogio::time_point proximoProgresso_{};
  envio_http::Envios envios_;
};

}  // namespace

Configuracao configuracaoDe(const configuracao::Ajustes& ajustes) {
  Configuracao cfg;
  cfg.url = ajustes.enderecoGoogle;
  cfg.chave = ajustes.chaveGoogle;
  cfg.pedidosSimultaneos = std::clamp(ajustes.pedidosSimultaneos, 1, 16);
  cfg.pontuacao = ajustes.pontuacao;
  cfg.modelo = ajustes.modelo;
  cfg.arquivoDeAjustes = ajustes.arquivo;
  cfg.legendas = ajustes.legendas;
  cfg.chaveDoAmbiente = ajustes.chaveDoAmbiente;
  cfg.arquivoNaoLido = configuracao::avisoDoNaoLido(ajustes);
  std::vector<std::string> avisos;
  cfg.frases = frases::le(ajustes.frases, avisos);
  for (const std::string& aviso : avisos) registra(cfg, aviso);
  return cfg;
}

bool podeSerDoAudio(const std::exception& falha) {
  return dynamic_cast<const AudioRecusado*>(&falha) != nullptr;
}

bool foiRecusado(const std::exception& falha) { return dynamic_cast<const Recusado*>(&falha) != nullptr; }

Cliente::Cliente(Configuracao configuracao)
    : configuracao_(std::move(configuracao)), memoria_(std::make_shared<Memoria>()) {}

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
                               const Progresso& progresso, Cobranca* cobranca) const {
  return reconheceComPalavras(audio, idioma, progresso, cobranca).texto;
}

Cliente::Reconhecido Cliente::reconheceComPalavras(const DadosDeAudio& audio, const std::string& idioma,
                                                   const Progresso& progresso, Cobranca* cobranca) const {
  const Configuracao& cfg = configuracao_;
  if (cfg.chave.empty()) throw semChave(cfg);
  if (audio.taxa < 8000 || audio.taxa > 48000)
    throw std::invalid_argument("reconhece: taxa fora de 8000..48000 Hz");
  if (audio.amostras.empty())
    throw Falha(TipoDeFalha::NadaReconhecido, "O áudio está vazio, não há fala para reconhecer.");
  return Execucao(cfg, *memoria_, idioma, progresso, cobranca).umaVez(audio);
}

std::optional<FalhaDaParte> Cliente::reconhecePartes(const ProximaParte& proxima, const std::string& idioma,
                                                     const ParteFeita& feita, const Progresso& progresso,
                                                     Cobranca* cobranca, const AndamentoDosPedacos& andamento) const {
  return Execucao(configuracao_, *memoria_, idioma, progresso, cobranca, &andamento).varias(proxima, feita);
}

}  // namespace reconhecimento
