// A stand-in for Google's speech recognition service on 127.0.0.1, for tests.
//
// It answers POST /v1/speech:recognize the way the real service does: it
// checks the X-Goog-Api-Key header (and that the key is not in the URL), the
// JSON config (FLAC, sampleRateHertz 8000..48000 and equal to the FLAC
// header's, one of the seven language tags; no model for pt-PT, which Google
// does not offer latest_long in; phrase hints within Google's limits),
// decodes the base64 FLAC audio and rejects more than 60 s of it, each
// failure with the service's own error body (a wrong key as 400
// INVALID_ARGUMENT with an ErrorInfo reason API_KEY_INVALID). Answers carry
// what real ones do: one result per sentence, each with its resultEndTime,
// and the answer's totalBilledTime (the audio's length rounded up to the
// second) and requestId. Every request is recorded for the test to inspect.
//
// Use:
//   teste::ServidorFala servidor;                 // listening from here on
//   cfg.url = servidor.url(); cfg.chave = servidor.chave();
//   servidor.defineTexto("olá mundo");            // answer of every request
//   servidor.enfileira(teste::RespostaFala::erro(503, "UNAVAILABLE", "..."));
//   servidor.enfileira(teste::RespostaFala::texto("tarde").comAtraso(2s));
//   ... run the client ...
//   servidor.pedidos()[0].duracaoMs
//
// Requests are numbered in the order their connections were made, which is
// the order a client started them (each connection carries one request), not
// the order their bodies happened to finish arriving. Answers to valid
// requests come first from the queue (in that order), then from the function
// given to defineResposta, else the default text.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace teste {

// One request as the server saw it.
struct PedidoFala {
  std::size_t indice = 0;      // 0 for the first request
  std::chrono::steady_clock::time_point chegada;  // when its head arrived
  std::string chave;           // X-Goog-Api-Key as sent ("" if absent)
  bool chaveNaUrl = false;     // the expected key appeared in the target
  std::string contentType;
  std::size_t bytesCorpo = 0;  // size of the JSON body
  std::string codificacao;     // config.encoding
  int taxaPedida = 0;          // config.sampleRateHertz
  std::string idioma;          // config.languageCode
  bool pontuacao = false;      // config.enableAutomaticPunctuation was true
  bool temposDasPalavras = false;  // config.enableWordTimeOffsets was true
  bool modeloEnviado = false;  // config had a "model" field
  std::string modelo;          // its value
  std::vector<std::string> frases;  // config.speechContexts[].phrases, in order
  // Of the decoded audio; zero when it could not be decoded.
  bool flac = false;           // the bytes were a FLAC stream
  int taxa = 0;
  int canais = 0;
  int bitsPorAmostra = 0;      // 16 for 16-bit PCM
  long long quadros = 0;
  long long duracaoMs = 0;
  std::vector<short> amostras;  // first channel, for tests that look at the audio
  int statusRespondido = 0;     // 0 when dropped or never answered
  bool entregue = false;        // its answer went out, or its connection ended
};

// What to do with one request.
struct RespostaFala {
  enum class Modo { Responde, Derruba, Trava, Goteja };
  Modo modo = Modo::Responde;
  int status = 200;
  std::string corpo;
  std::vector<std::pair<std::string, std::string>> cabecalhos;
  std::chrono::milliseconds atraso{0};          // silence before the answer
  std::optional<std::size_t> depoisDoPedido;    // answer once that one is done
  std::chrono::milliseconds intervaloDaGota{0};
  std::chrono::milliseconds duracaoDaGota{0};
  // A recognition answer, written when the request's audio is known: one
  // result per text, totalBilledTime (`cobrado`, or the audio's length
  // rounded up to the second) and requestId.
  std::optional<std::vector<std::string>> resultados;
  std::optional<std::chrono::milliseconds> cobrado;
  bool palavrasDosSons = false;  // see RespostaFala::sons
  std::optional<std::string> adaptacaoEsgotada;  // see comAdaptacaoEsgotada
  struct TempoTrocado {
    std::size_t palavra;
    std::string campo, valor;
  };
  std::vector<TempoTrocado> temposTrocados;  // see comTempoDaPalavra

  // When the request asks for word times (enableWordTimeOffsets), every
  // answer with results gives each word its startTime and endTime as
  // Google v1 does: a result's words spread evenly over its share of the
  // audio, or, for `palavrasDosSons`, each word on its own sound.

  // 200 with `texto` as results, one per sentence (cut after ". "), no
  // results when `texto` is empty.
  static RespostaFala texto(const std::string& texto);
  // 200 with one result of one word per sound in the request's audio (a
  // stretch louder than 200, up to the next 200 ms of near silence), named
  // "som" and its peak in thousands rounded ("som3" for a peak of 3000),
  // and that sound's start and end (to the millisecond) as its times: a
  // recording of distinct sounds tells where each word lies in it. No
  // results when the audio is silent.
  static RespostaFala sons();
  // 200 with no results: nothing recognised (billed all the same).
  static RespostaFala vazia();
  // The service's error body {"error":{"code","message","status"}}, with
  // `detalhes` (a JSON array) as error.details when given.
  static RespostaFala erro(int codigo, const std::string& status, const std::string& mensagem,
                           const std::string& detalhes = "");
  // The same with a google.rpc.ErrorInfo of reason `motivo` in its details.
  static RespostaFala recusa(int codigo, const std::string& status, const std::string& motivo,
                             const std::string& mensagem);
  // Any status and raw body.
  static RespostaFala bruta(int status, const std::string& corpo);
  // Starts an answer and closes the connection before its body.
  static RespostaFala derruba();
  // Never answers; released when the server stops.
  static RespostaFala trava();
  // 200 at once, then one space every `intervalo` for `duracao`, then the
  // answer holding `texto`: a client without a total deadline waits it out.
  static RespostaFala goteja(std::chrono::milliseconds intervalo, std::chrono::milliseconds duracao,
                             const std::string& texto);

  RespostaFala comAtraso(std::chrono::milliseconds atraso) const;
  RespostaFala comCobranca(std::chrono::milliseconds cobrado) const;
  RespostaFala comCabecalho(const std::string& nome, const std::string& valor) const;
  // A recognition answer that also says the phrase hints timed out, as
  // Google does when it could not apply them in time: speechAdaptationInfo
  // with adaptationTimeout true and `mensagem` as its timeoutMessage.
  RespostaFala comAdaptacaoEsgotada(const std::string& mensagem) const;
  // A recognition answer whose word `palavra` (from 0, across its results)
  // has `campo` ("startTime" or "endTime") given as the text `valor`, and
  // whose words are sent even when the request did not ask for them.
  RespostaFala comTempoDaPalavra(std::size_t palavra, const std::string& campo, const std::string& valor) const;
  // Waits (at most 30 s) until request `indice` has been dealt with.
  RespostaFala depoisDe(std::size_t indice) const;
};

class ServidorFala {
 public:
  using Roteiro = std::function<RespostaFala(const PedidoFala&)>;

  explicit ServidorFala(std::string chave = "chave-de-teste-9f3a", int porta = 0);
  ~ServidorFala();
  ServidorFala(const ServidorFala&) = delete;
  ServidorFala& operator=(const ServidorFala&) = delete;

  std::string url() const;  // "http://127.0.0.1:PORT"
  int porta() const { return porta_; }
  const std::string& chave() const { return chave_; }

  void defineTexto(const std::string& texto);
  // Called for one request at a time, so it may keep counts unguarded.
  void defineResposta(Roteiro roteiro);
  void enfileira(const RespostaFala& resposta, int vezes = 1);

  // Whether requests keep their decoded samples (on by default); long runs
  // turn it off so the record does not grow with the audio.
  void guardaAmostras(bool guardar);

  std::vector<PedidoFala> pedidos() const;
  std::size_t numeroDePedidos() const;
  // The most requests it was ever working on at once.
  std::size_t simultaneosNoMaximo() const;

  // Stops listening and releases waiting requests; the destructor calls it.
  void para();

 private:
  class FilaPorConexao;
  friend class FilaPorConexao;

  std::size_t aceita();
  void fecha(std::size_t conexao);
  std::size_t registra(std::size_t conexao);
  void atende(std::size_t indice, const std::string& target, const std::string& chaveEnviada,
              const std::string& contentType, const std::string& corpo, int& status,
              std::string& resposta, RespostaFala& comoResponder);
  RespostaFala respostaPara(const PedidoFala& pedido);
  // Waits until `ate` or para(); false when stopping.
  bool dorme(std::chrono::steady_clock::time_point ate);
  void espera(std::size_t indice, std::chrono::steady_clock::time_point ate);
  void entrega(std::size_t indice);

  std::string chave_;
  std::unique_ptr<httplib::Server> servidor_;
  int porta_ = 0;
  std::thread thread_;
  std::atomic<bool> terminou_{false};

  mutable std::mutex mutex_;
  std::condition_variable mudou_;
  bool parando_ = false;
  std::string texto_ = "texto reconhecido";
  Roteiro roteiro_;
  std::mutex roteiroMutex_;
  std::vector<RespostaFala> fila_;
  std::vector<std::optional<RespostaFala>> reservadas_;  // by request index
  std::vector<PedidoFala> pedidos_;
  bool guardaAmostras_ = true;
  std::size_t proximaConexao_ = 0;
  std::set<std::size_t> semPedido_;  // connections accepted that have sent no request yet
  std::size_t atendendo_ = 0;
  std::size_t maximoAtendendo_ = 0;
};

}  // namespace teste
