/*
 * Schedules speech recognition of one audio or a stream of parts, keeping up to simultaneos_
 * pieces in flight on a shared Transferencias. Each part is cut at pauses into pieces, each
 * encoded only when it starts and, after a retryable failure, parked as Aguardando until its
 * backoff time. roda loops: hand finished parts over in order, start pieces or read parts while
 * slots are free, resend due pieces, then wait on the network or sleep until the next due time or
 * progress tick. A failed piece fails its part once earlier pieces are done, and cancels
 * everything after it.
 */
#include "reconhecimento/execucao.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <deque>
#include <exception>
#include <limits>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "reconhecimento/corte_silencio.h"
#include "reconhecimento/flac.h"
#include "reconhecimento/protocolo_v1.h"
#include "reconhecimento/recusas.h"
#include "reconhecimento/tentativas.h"
#include "reconhecimento/texto_seguro.h"

using comum::Falha;
using comum::TipoDeFalha;

namespace reconhecimento {

namespace {

using Relogio = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Marks a part with no failed piece; it is also larger than any piece count, so std::min with it
// yields the piece count.
constexpr std::size_t kNenhum = std::numeric_limits<std::size_t>::max();

}  // namespace

class Execucao::Corrida {
 public:
  // Keeps references to the configuration, memory, language, callbacks and transfers, which must
  // outlive the Corrida; simultaneous requests are clamped to 1..16 and the progress interval to
  // at least 1 ms.
  Corrida(const Configuracao& cfg, Cliente::Memoria& memoria, const std::string& idioma, const Progresso& progresso,
          Cobranca* cobranca, const AndamentoDosPedacos* andamento, envio_http::Transferencias& envios)
      : cfg_(cfg),
        memoria_(memoria),
        idioma_(idioma),
        progresso_(progresso),
        cobranca_(cobranca),
        andamento_(andamento),
        endereco_(protocolo_v1::enderecoDoServico(cfg)),
        simultaneos_(static_cast<std::size_t>(std::clamp(cfg.pedidosSimultaneos, 1, 16))),
        intervalo_(std::max(cfg.intervaloDeProgresso, milliseconds(1))),
        acaso_(std::random_device{}()),
        envios_(envios) {}

  // One audio, not copied: the caller keeps it alive. Its words (when the
  // settings ask for them) in the audio's timeline.
  Cliente::Reconhecido umaVez(const DadosDeAudio& audio) {
    // Setting unico_ makes produz emit this audio as the only part and mark production as
    // finished.
    unico_ = &audio;
    Cliente::Reconhecido r;
    std::optional<FalhaDaParte> falha = roda([&](const ParteReconhecida& p) {
      r.texto = p.texto;
      r.palavras = p.palavras;
      r.frasesNaoUsadas = p.frasesNaoUsadas;
      return true;
    });
    if (falha) std::rethrow_exception(falha->falha);
    // An audio that yields no text at all, including one with no samples and so no pieces, is
    // reported as nothing recognized.
    if (r.texto.empty()) throw recusas::nadaReconhecido();
    return r;
  }

  std::optional<FalhaDaParte> varias(const ProximaParte& proxima, const ParteFeita& feita) {
    // proxima_ is called from produz on this thread each time a slot and room for a part are free.
    proxima_ = &proxima;
    return roda(feita);
  }

 private:
  // Novo until started; Enviando while a request is in flight; Aguardando between tries; Pronto,
  // Falhou and Cancelado are never left.
  enum class Estado { Novo, Enviando, Aguardando, Pronto, Falhou, Cancelado };
  struct PedacoDaParte {
    std::size_t inicio = 0, fim = 0;
    Estado estado = Estado::Novo;
    int tentativas = 0;
    // comeco is the first send, the start of the piece's whole time budget; proxima is when an
    // Aguardando piece may be sent again.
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
    // Index of the lowest failed piece; kNenhum while none has failed.
    std::size_t primeiraFalha = kNenhum;
    std::exception_ptr falhaDireta;  // before any piece: reading it, the key, its rate
    // True when the part failed while being read from the producer, passed on in FalhaDaParte.
    bool naLeitura = false;
  };
  enum class Andamento { Pendente, Pronta, Falhou };

  std::optional<FalhaDaParte> roda(const ParteFeita& feita) {
    proximoProgresso_ = Relogio::now() + intervalo_;
    for (;;) {
      // Parts are handed over strictly in order: the first one still pending stops the handover
      // even if later ones are done.
      while (!partes_.empty()) {
        Parte& p = partes_.front();
        Andamento s = andamento(p);
        if (s == Andamento::Pendente) break;
        // A failed part ends the run with its failure; no later part is handed over.
        if (s == Andamento::Falhou) return FalhaDaParte{p.indice, falhaDe(p), p.naLeitura};
        ParteReconhecida r = junta(p);
        partes_.pop_front();
        if (!feita(r)) return std::nullopt;  // the transfers' owner aborts what is in flight
      }
      if (partes_.empty() && acabou_) return std::nullopt;
      // Encoding a piece or reading a part takes a while: progress between them.
      while (ocupados() < simultaneos_) {
        Parte* alvo = partes_.empty() ? nullptr : &partes_.back();
        // Pieces start only from the newest part, in order; a part with a failed piece starts no
        // more.
        if (alvo && alvo->proximo < alvo->pedacos.size() && alvo->primeiraFalha == kNenhum) {
          comeca(*alvo, alvo->proximo++);
          // Once every piece has started, the part's own copy of the audio is freed; its pieces
          // keep only their encoded bodies for later tries.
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
          // Due pieces are resent now; the others bring the wake-up time forward to their due
          // time.
          if (q.proxima <= agora) envia(p, i);
          else ate = std::min(ate, q.proxima);
        }
      }
      // Rounded up, so the wait does not end just short of the due time and spin; e.g. 1.2 ms left
      // waits 2 ms.
      auto espera = std::max(milliseconds(0), std::chrono::ceil<milliseconds>(ate - agora));
      // With nothing in flight the network wait would return at once, so the thread sleeps
      // instead.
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
    // A false answer from the progress callback cancels the run by throwing out of roda.
    if (progresso_ && !progresso_())
      throw recusas::cancelado();
    proximoProgresso_ = Relogio::now() + intervalo_;
  }

  // A part fails with its earliest failing piece, once every piece before
  // that one has its text.
  Andamento andamento(const Parte& p) const {
    if (p.falhaDireta) return Andamento::Falhou;
    // Only pieces before the first failure matter: e.g. with piece 2 failed, pieces 0 and 1 must
    // be Pronto before the part counts as failed.
    std::size_t limite = std::min(p.primeiraFalha, p.pedacos.size());
    for (std::size_t i = 0; i < limite; ++i)
      if (p.pedacos[i].estado != Estado::Pronto) return Andamento::Pendente;
    return p.primeiraFalha == kNenhum ? Andamento::Pronta : Andamento::Falhou;
  }

  static std::exception_ptr falhaDe(const Parte& p) {
    if (p.falhaDireta) return p.falhaDireta;
    const PedacoDaParte& q = p.pedacos[p.primeiraFalha];
    // The stored Falha is rewrapped by kind, so callers can tell a rejection of the audio or a
    // final refusal from other failures.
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
      // The piece's first sample becomes microseconds at the part's rate, and that offset is added
      // to each of its word times.
      const long long inicio = palavras::emMicrossegundos(q.inicio, p.taxa);
      for (Palavra w : q.palavras) {
        w.inicioUs += inicio;
        w.fimUs += inicio;
        r.palavras.push_back(std::move(w));
      }
      r.frasesNaoUsadas = r.frasesNaoUsadas || q.frasesNaoUsadas;
      // The piece text is moved into its Trecho; roda pops the part right after.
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
        // The producer returns nothing at the end of the stream; a cancellation passes through,
        // any other error becomes the part's failure.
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
        // The failed read still becomes a part, so its index and failure reach the caller in
        // order.
        partes_.push_back(std::move(p));
        return;
      }
      if (!p.propria) {
        acabou_ = true;
        return;
      }
    }
    // Indices advance only for parts pushed here, keeping the deque's indices consecutive, as
    // parteDoId needs.
    ++proximoIndice_;
    partes_.push_back(std::move(p));
    Parte& nova = partes_.back();
    // push_back and pop at the deque's ends keep references to other elements valid, so pointing
    // into propria stays sound while the part is held.
    if (nova.propria) nova.audio = &*nova.propria;
    const DadosDeAudio& audio = *nova.audio;
    nova.taxa = audio.taxa;
    try {
      // A missing key or a rate outside 8000..48000 Hz fails the part before any piece and ends
      // production.
      if (cfg_.chave.empty()) throw recusas::semChave(cfg_);
      if (audio.taxa < 8000 || audio.taxa > 48000)
        throw std::invalid_argument("reconhece: taxa fora de 8000..48000 Hz");
    } catch (...) {
      nova.falhaDireta = std::current_exception();
      nova.propria.reset();
      acabou_ = true;
      return;
    }
    // No samples means no pieces: andamento then reports the part Pronta with empty text.
    if (audio.amostras.empty()) return;  // nothing to send: a part without speech
    auto limites = corte_silencio::limites(audio.amostras.data(), audio.amostras.size(),
                                           corte_silencio::regraPara(audio.taxa));
    // The boundaries are 0, each cut, then n, so k+1 boundaries give k pieces.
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
    // Each part owns a 2^32 range of ids: part 3, piece 5 is 3·2^32+5; trata splits it back with /
    // and %.
    return static_cast<std::size_t>(p.indice) * kPedacosPorParte + i;
  }

  Parte* parteDoId(std::size_t id) {
    if (partes_.empty()) return nullptr;
    const std::size_t indice = id / kPedacosPorParte;
    const std::size_t primeira = static_cast<std::size_t>(partes_.front().indice);
    // Ids from parts already handed over or dropped map to nothing, and their late answers are
    // ignored.
    if (indice < primeira || indice - primeira >= partes_.size()) return nullptr;
    return &partes_[indice - primeira];
  }

  // Encoded only now, so memory holds no more pieces than are in flight.
  void comeca(Parte& parte, std::size_t i) {
    PedacoDaParte& p = parte.pedacos[i];
    // The model is named only while memoria_ still holds that the language has it.
    const std::string modelo = memoria_.temModelo(idioma_) ? protocolo_v1::modeloPara(cfg_, idioma_) : "";
    p.comModelo = !modelo.empty();
    auto corpo = std::make_shared<envio_http::Corpo>();
    corpo->antes = protocolo_v1::antesDoAudio(cfg_, idioma_, parte.taxa, modelo);
    // amostras points into the part's audio, which stays alive until the last piece has started.
    const int16_t* amostras = parte.audio->amostras.data() + p.inicio;
    try {
      corpo->bytes = std::make_shared<const std::string>(
          cfg_.codifica ? cfg_.codifica(amostras, p.fim - p.inicio, parte.taxa)
                        : flac::codifica(amostras, p.fim - p.inicio, parte.taxa));
    } catch (const Falha& f) {
      // An encoding failure fails the piece without a try count in its message.
      return falhou(parte, i, f, false);
    }
    corpo->depois = protocolo_v1::kDepoisDoAudio;
    p.corpo = std::move(corpo);
    p.comeco = Relogio::now();
    envia(parte, i);
    conta(parte, i, false);
  }

  void conta(const Parte& parte, std::size_t i, bool respondido) {
    if (!andamento_ || !*andamento_) return;
    const PedacoDaParte& p = parte.pedacos[i];
    // Duration in ms from samples: e.g. 880000 samples at 16000 Hz is 55000 ms.
    const auto ms = static_cast<long long>(p.fim - p.inicio) * 1000 / parte.taxa;
    (*andamento_)(PedacoNoServico{parte.indice, i, milliseconds(ms), respondido});
  }

  void envia(Parte& parte, std::size_t i) {
    PedacoDaParte& p = parte.pedacos[i];
    // Each try gets the lesser of the per-request limit and what is left of the piece's budget, at
    // least 1 ms: e.g. 70 s budget, 50 s used and 30 s per request give 20 s.
    auto restante = cfg_.limiteDoPedaco - std::chrono::duration_cast<milliseconds>(Relogio::now() - p.comeco);
    p.limite = std::max(milliseconds(1), std::min(cfg_.limiteDoPedido, restante));
    try {
      envios_.inicia(idDe(parte, i),
                     envio_http::Requisicao{endereco_, cfg_.chave, p.corpo, cfg_.paraConectar, p.limite});
    } catch (const Falha& f) {
      // A try that cannot be set up mentions the tries only when one was already made.
      return falhou(parte, i, f, p.tentativas > 0);
    }
    ++p.tentativas;
    p.estado = Estado::Enviando;
  }

  void trata(std::size_t id, const envio_http::Resposta& r) {
    Parte* parte = parteDoId(id);
    // Answers for parts no longer held, pieces out of range, or pieces not in flight (cancelled or
    // already settled) are dropped.
    if (!parte) return;
    const std::size_t i = id % kPedacosPorParte;
    if (i >= parte->pedacos.size()) return;
    PedacoDaParte& p = parte->pedacos[i];
    if (p.estado != Estado::Enviando) return;
    if (r.codigoCurl == CURLE_OK && r.status >= 200 && r.status < 300) {
      std::optional<milliseconds> cobrado;
      protocolo_v1::Lido lido;
      try {
        // Words are asked for unless legendas is "nao"; the piece length in microseconds bounds
        // their times; billed time is counted even when parsing fails.
        lido = protocolo_v1::daResposta(r.corpo, cfg_.legendas != "nao", palavras::emMicrossegundos(p.fim - p.inicio, parte->taxa),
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
    std::optional<recusas::Erro> lido;
    // The error body is read only when the request named a model, since only then can the model be
    // the cause.
    if (r.codigoCurl == CURLE_OK && p.comModelo) lido = recusas::le(r.status, r.corpo);
    if (lido && recusas::causa(*lido) == recusas::Causa::ModeloNaoSuportado) {
      if (memoria_.esqueceModelo(idioma_))
        registra(cfg_, "Reconhecimento: o Google não oferece o modelo " + protocolo_v1::modeloPara(cfg_, idioma_) +
                           " para o idioma " + idioma_ + "; os pedidos nesse idioma seguem sem modelo (" +
                           recusas::paraOLog(*lido, r.corpo, cfg_.chave) + ").");
      // The body is copied and only its prefix rebuilt; the encoded audio bytes are shared through
      // the pointer, not encoded again.
      auto corpo = std::make_shared<envio_http::Corpo>(*p.corpo);
      corpo->antes = protocolo_v1::antesDoAudio(cfg_, idioma_, parte->taxa, "");
      p.corpo = std::move(corpo);
      p.comModelo = false;
      p.estado = Estado::Aguardando;
      p.proxima = Relogio::now();
      return;
    }
    // A retryable failure with tries left waits on a backoff that honours Retry-After or a delay
    // named in the error body, whichever is larger, only when an answer arrived.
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
    // Network failures and service refusals become the piece's Falha; a refusal may mark itself as
    // about the audio or final.
    if (r.codigoCurl != CURLE_OK) return falhou(*parte, i, recusas::falhaDeRede(r, cfg_, p.limite));
    recusas::Recusa recusa = recusas::erroDoServico(r, cfg_);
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
    // With dizTentativas the message gains the try count and the piece's position.
    const std::string mensagem =
        dizTentativas ? recusas::comTentativas(f.what(), p.tentativas, i, parte.pedacos.size()) : f.what();
    p.falha.emplace(f.tipo, texto_seguro::mascaraChave(mensagem, cfg_.chave));
    p.falhaDoAudio = doAudio;
    p.recusado = recusado;
    p.estado = Estado::Falhou;
    p.corpo.reset();
    // A piece failing after an earlier failed piece is recorded but changes nothing else.
    if (i > parte.primeiraFalha) return;
    parte.primeiraFalha = i;
    parte.propria.reset();
    // Later pieces, and every later part, cannot change the outcome any more.
    cancela(parte, i + 1);
    // Parts after this one are cancelled and dropped from the back; this part stays to carry the
    // failure.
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
  envio_http::Transferencias& envios_;
};

Execucao::Execucao(const Configuracao& cfg, Cliente::Memoria& memoria, const std::string& idioma,
                   const Progresso& progresso, Cobranca* cobranca, const AndamentoDosPedacos* andamento,
                   envio_http::Transferencias& transferencias)
    : corrida_(std::make_unique<Corrida>(cfg, memoria, idioma, progresso, cobranca, andamento, transferencias)) {}

Execucao::~Execucao() = default;

Cliente::Reconhecido Execucao::umaVez(const DadosDeAudio& audio) { return corrida_->umaVez(audio); }

std::optional<FalhaDaParte> Execucao::varias(const ProximaParte& proxima, const ParteFeita& feita) {
  return corrida_->varias(proxima, feita);
}

}  // namespace reconhecimento
