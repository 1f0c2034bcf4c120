// A stand-in for Google's speech recognition service on 127.0.0.1, for tests.
//
// It answers POST /v1/speech:recognize the way the real service does: it
// checks the X-Goog-Api-Key header (and that the key is not in the URL), the
// JSON config (FLAC, 16000 Hz, one of the seven language tags), decodes the
// base64 FLAC audio and rejects more than 60 s of it, each failure with the
// service's own error body. Every request is recorded for the test to inspect.
//
// Use:
//   teste::ServidorFala servidor;                 // listening from here on
//   cfg.url = servidor.url(); cfg.chave = servidor.chave();
//   servidor.defineTexto("olá mundo");            // answer of every request
//   servidor.enfileira(teste::RespostaFala::erro(503, "UNAVAILABLE", "..."));
//   ... run the client ...
//   servidor.pedidos()[0].duracaoMs
//
// Answers to valid requests come first from the queue, then from the function
// given to defineResposta, else the default text.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace teste {

// One request as the server saw it.
struct PedidoFala {
  std::size_t indice = 0;      // 0 for the first request
  std::string chave;           // X-Goog-Api-Key as sent ("" if absent)
  bool chaveNaUrl = false;     // the expected key appeared in the target
  std::string contentType;
  std::size_t bytesCorpo = 0;  // size of the JSON body
  std::string codificacao;     // config.encoding
  int taxaPedida = 0;          // config.sampleRateHertz
  std::string idioma;          // config.languageCode
  // Of the decoded audio; zero when it could not be decoded.
  bool flac = false;           // the bytes were a FLAC stream
  int taxa = 0;
  int canais = 0;
  int bitsPorAmostra = 0;      // 16 for 16-bit PCM
  long long quadros = 0;
  long long duracaoMs = 0;
  std::vector<short> amostras;  // first channel, for tests that look at the audio
  int statusRespondido = 0;     // 0 when dropped or never answered
};

// What to do with one request.
struct RespostaFala {
  enum class Modo { Responde, Derruba, Trava };
  Modo modo = Modo::Responde;
  int status = 200;
  std::string corpo;

  // 200 with one result holding `texto` (no results when `texto` is empty).
  static RespostaFala texto(const std::string& texto);
  // 200 with "{}": nothing recognised.
  static RespostaFala vazia();
  // The service's error body {"error":{"code","message","status"}}.
  static RespostaFala erro(int codigo, const std::string& status, const std::string& mensagem);
  // Any status and raw body.
  static RespostaFala bruta(int status, const std::string& corpo);
  // Starts an answer and closes the connection before its body.
  static RespostaFala derruba();
  // Never answers; released when the server stops.
  static RespostaFala trava();
};

class ServidorFala {
 public:
  using Roteiro = std::function<RespostaFala(const PedidoFala&)>;

  explicit ServidorFala(std::string chave = "chave-de-teste-9f3a");
  ~ServidorFala();
  ServidorFala(const ServidorFala&) = delete;
  ServidorFala& operator=(const ServidorFala&) = delete;

  std::string url() const;  // "http://127.0.0.1:PORT"
  const std::string& chave() const { return chave_; }

  void defineTexto(const std::string& texto);
  void defineResposta(Roteiro roteiro);
  void enfileira(const RespostaFala& resposta, int vezes = 1);

  // Whether requests keep their decoded samples (on by default); long runs
  // turn it off so the record does not grow with the audio.
  void guardaAmostras(bool guardar);

  std::vector<PedidoFala> pedidos() const;
  std::size_t numeroDePedidos() const;

  // Stops listening and releases hung requests; the destructor calls it.
  void para();

 private:
  void atende(const std::string& target, const std::string& chaveEnviada,
              const std::string& contentType, const std::string& corpo,
              int& status, std::string& resposta, RespostaFala::Modo& modo);
  RespostaFala respostaPara(const PedidoFala& pedido);
  void espera();
  void marcaStatus(std::size_t indice, int status);

  std::string chave_;
  std::unique_ptr<httplib::Server> servidor_;
  int porta_ = 0;
  std::thread thread_;
  std::atomic<bool> terminou_{false};

  mutable std::mutex mutex_;
  std::condition_variable parou_;
  bool parando_ = false;
  std::string texto_ = "texto reconhecido";
  Roteiro roteiro_;
  std::vector<RespostaFala> fila_;
  std::vector<PedidoFala> pedidos_;
  bool guardaAmostras_ = true;
};

}  // namespace teste
