// HTTPS POSTs of JSON bodies, several at once, driven from the caller's
// thread with libcurl's multi interface, so the caller can do other work
// (report progress, start the next piece) between waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace envio_http {

// A JSON body whose bulk is base64 of `bytes`, encoded as it is sent: only
// the raw bytes stay in memory while a request is in flight or awaits a try.
struct Corpo {
  std::string antes;
  std::shared_ptr<const std::string> bytes;
  std::string depois;
  std::size_t tamanho() const;
  // Bytes [de, de + n) of the body.
  void copia(std::size_t de, std::size_t n, char* destino) const;
};

struct Requisicao {
  std::string url;
  std::string chave;  // sent as X-Goog-Api-Key, never anywhere else
  std::shared_ptr<const Corpo> corpo;
  std::chrono::milliseconds paraConectar;
  std::chrono::milliseconds limite;  // the whole exchange, from its start
};

struct Resposta {
  int codigoCurl = 0;       // CURLcode; 0 when the exchange completed
  int erroDoSistema = 0;    // errno behind a failed connection, else 0
  long status = 0;          // HTTP status, 0 when none arrived
  bool conectou = false;    // a connection was made
  bool grandeDemais = false;  // the answer passed kMaximoDaResposta
  std::string corpo;
  std::string retryAfter;   // the Retry-After header, "" when absent
  std::string textoDoCurl;  // libcurl's own English on a failure, raw; "" when it gave none
};

// No answer of the service comes near this; a larger one is not read on.
inline constexpr std::size_t kMaximoDaResposta = 8u << 20;

// What the recognition client's scheduler needs of the network: exchanges
// started under an id of the caller's, moved on and reaped from one thread.
class Transferencias {
 public:
  virtual ~Transferencias() = default;

  // Starts `requisicao` under the caller's `id` (one exchange per id at a time).
  // Throws Falha "ErroDeConexao" when it cannot be set up.
  virtual void inicia(std::size_t id, const Requisicao& requisicao) = 0;

  // Moves the exchanges on, waiting at most `ate` for something to happen;
  // returns those that ended, by id.
  virtual std::vector<std::pair<std::size_t, Resposta>> espera(std::chrono::milliseconds ate) = 0;

  // Aborts one exchange; nothing when there is none under `id`.
  virtual void cancela(std::size_t id) = 0;

  virtual std::size_t emAndamento() const = 0;
};

// The exchanges over HTTP(S), by libcurl's multi interface. One set for one
// thread at a time; separate sets may run on separate threads at once
// (libcurl is set up once, under a lock).
class Envios final : public Transferencias {
 public:
  Envios();
  ~Envios() override;  // aborts whatever is still in flight
  Envios(const Envios&) = delete;
  Envios& operator=(const Envios&) = delete;

  void inicia(std::size_t id, const Requisicao& requisicao) override;
  std::vector<std::pair<std::size_t, Resposta>> espera(std::chrono::milliseconds ate) override;
  void cancela(std::size_t id) override;
  std::size_t emAndamento() const override { return envios_.size(); }

 private:
  struct Envio;
  void* multi_;
  std::map<std::size_t, std::unique_ptr<Envio>> envios_;
};

// libcurl's own words for a failed exchange, for the log: its code, the
// code's name and the error text it kept ("60 (SSL peer certificate or SSH
// remote key was not OK): SSL certificate problem: self-signed certificate").
std::string textoDoLibcurl(const Resposta& r);

}  // namespace envio_http
