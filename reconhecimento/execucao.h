// The scheduler behind Cliente: one run of reconhece or reconhecePartes.
// Parts are produced one at a time, cut into pieces at pauses, and the
// pieces of successive parts kept in flight together, up to
// pedidosSimultaneos, through the transfers it is given; answers are read,
// tries made again as tentativas says, failures told as recusas says, and
// parts handed over in the recording's order.
//
// Threads: a run starts none and is driven wholly from its caller's thread,
// which every callback is called on.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "reconhecimento/envio_http.h"
#include "reconhecimento/reconhecimento.h"

namespace reconhecimento {

// What the service taught a client, shared by the runs of its calls.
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

class Execucao {
 public:
  // Everything given is the caller's and outlives the run. `andamento` may
  // be null. The transfers are the run's alone while it lasts; what it
  // leaves in flight on a failure, a stop or an exception is for their
  // owner to abort (envio_http::Envios does when destroyed).
  Execucao(const Configuracao& cfg, Cliente::Memoria& memoria, const std::string& idioma, const Progresso& progresso,
           Cobranca* cobranca, const AndamentoDosPedacos* andamento, envio_http::Transferencias& transferencias);
  ~Execucao();
  Execucao(const Execucao&) = delete;
  Execucao& operator=(const Execucao&) = delete;

  // One audio, not copied: the caller keeps it alive; the key, the rate
  // and emptiness already checked. Its text, and its words when the
  // settings ask for them, in the audio's timeline. Throws as
  // Cliente::reconheceComPalavras.
  Cliente::Reconhecido umaVez(const DadosDeAudio& audio);

  // Many parts, as Cliente::reconhecePartes: a part is produced only when a
  // request slot is free, every piece of the parts before it has started,
  // and fewer than pedidosSimultaneos parts wait to be handed over. Returns
  // the part that failed, after every part before it was handed over and
  // with no part after it produced any more; throws as reconhecePartes.
  std::optional<FalhaDaParte> varias(const ProximaParte& proxima, const ParteFeita& feita);

 private:
  class Corrida;
  std::unique_ptr<Corrida> corrida_;
};

}  // namespace reconhecimento
