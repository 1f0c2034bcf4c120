// Client for Google's Speech-to-Text service (v1, synchronous recognize).
//
// A recording is read as mono 16-bit samples at 16 kHz, or at its own rate
// between 8 and 16 kHz, and sent exactly as read, as lossless FLAC. Audio
// longer than 55 s goes in pieces cut at pauses, several at once; busy or
// unreachable service answers are tried again as Google advises. The key
// travels only in the X-Goog-Api-Key header, and whatever the service says
// is masked, cut and put on one line before it reaches a failure.
//
// Threads: the client starts none. The pieces in flight at once are driven
// by libcurl's multi interface on the caller's thread, and every callback
// (`progresso`, `proxima`, `feita`, `andamento`, Configuracao::registra) is called on
// that thread, between waits, so each may use the console. One Cliente may
// serve calls on several threads at once: each call is a run of its own,
// and what the client learns from the service is shared under a lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/leitor.h"
#include "comum/falha.h"
#include "reconhecimento/palavras.h"

namespace reconhecimento {

// Audio as the client sends it: mono 16-bit at `taxa` Hz (8000..48000; grava
// gives 8000..16000).
struct DadosDeAudio {
  int taxa = 16000;
  std::vector<int16_t> amostras;
};

struct Configuracao {
  std::string url = "https://speech.googleapis.com";  // base address
  std::string chave;                                  // API key; empty: none set

  // Deadlines of one request: to connect, and in all from its start (so a
  // server that drip-feeds its answer cannot stretch it).
  std::chrono::milliseconds paraConectar{std::chrono::seconds(15)};
  std::chrono::milliseconds limiteDoPedido{std::chrono::minutes(5)};

  // Tries of one piece: at most `tentativas`, all within `limiteDoPedaco`
  // from the first one's start. Waits between them start at `esperaInicial`
  // and double up to `esperaMaxima`, each plus up to `esperaInicial` of
  // random jitter. A busy answer (429) without a Retry-After waits at least
  // `esperaPorCota`; a wait the service asks for is never shortened.
  int tentativas = 5;
  std::chrono::milliseconds limiteDoPedaco{std::chrono::minutes(10)};
  std::chrono::milliseconds esperaInicial{std::chrono::seconds(1)};
  std::chrono::milliseconds esperaMaxima{std::chrono::seconds(32)};
  std::chrono::milliseconds esperaPorCota{std::chrono::seconds(30)};

  int pedidosSimultaneos = 8;  // pieces in flight at once, 1..16, across parts
  bool pontuacao = true;       // ask the service for automatic punctuation

  // "automatico": latest_long, Google's model for long speech, for the
  // languages it is offered in, and no model for the others; "": none;
  // else a model name sent as it is. A language the service refuses the
  // model for goes without one from then on.
  std::string modelo = "automatico";
  // Phrase hints sent with every request, already within Google's limits.
  std::vector<std::string> frases;
  // Subtitles the converter writes: "nao", "srt" or "vtt". With subtitles
  // every request asks for each word's time.
  std::string legendas = "nao";

  // Where the key came from, so a refused key is told where to look:
  // the settings file (its path, read or looked for), or
  // FALATEXO_GOOGLE_API_KEY, or nowhere (typed by the user in this run and
  // kept in no file).
  std::string arquivoDeAjustes;
  bool chaveDoAmbiente = false;
  bool chaveSoNaMemoria = false;
  // Why the settings file was not read, as the user hears it; when set, a
  // missing key is told with it instead of the advice to write the key
  // into that file.
  std::string arquivoNaoLido;

  // Where the client's log lines go; standard error when not set.
  std::function<void(const std::string&)> registra;

  // How a piece's samples become the bytes sent: lossless FLAC
  // (flac::codifica) when not set. Its Falha fails the piece's part, as
  // the service's refusal would; anything else it throws (std::bad_alloc)
  // passes through. Set only to make encoding fail on purpose.
  std::function<std::string(const int16_t* amostras, std::size_t n, int taxa)> codifica;

  // How often the progress callback is called while waiting.
  std::chrono::milliseconds intervaloDeProgresso{100};
};

// One line of the client's log: to cfg.registra, else standard error.
void registra(const Configuracao& cfg, const std::string& linha);

// What Google billed for the requests it answered: the sum of their
// totalBilledTime. A request tried again counts once, for its answer.
struct Cobranca {
  std::chrono::milliseconds tempo{0};
  bool informada = false;  // some answer carried totalBilledTime
  void soma(const Cobranca& outra) {
    tempo += outra.tempo;
    informada = informada || outra.informada;
  }
};

// Thrown by reconhece (kind "ErroDoServico") when the service refused the
// request for good (an HTTP 4xx answer other than 429): the key, its
// project, the settings or the audio is at fault, and the same request
// later would be refused again. A busy or failing service is not this.
struct Recusado : comum::Falha {
  using comum::Falha::Falha;
};

// A Recusado of the recording itself, not the key, the account or the
// settings: the only refusal that cutting or editing the audio may mend.
struct AudioRecusado : Recusado {
  using Recusado::Recusado;
};

// Whether a failure of reconhece may come from the audio.
bool podeSerDoAudio(const std::exception& falha);

// Whether a failure of reconhece is the service's refusal for good.
bool foiRecusado(const std::exception& falha);

// The audio toolkit's wait callback, called on the caller's thread while
// reconhece waits (with no fraction to give); false stops it.
using audio::Progresso;

// One piece of a part as the service answered it: its exact place in the
// part (samples from the part's start) and its text.
struct Trecho {
  std::size_t inicio = 0;
  std::size_t fim = 0;
  std::string texto;
};

// A part recognised, handed over in the recording's order.
struct ParteReconhecida {
  int indice = 0;      // 0 for the first part produced
  int taxa = 16000;    // of its samples
  std::string texto;   // its pieces' texts joined; "" when no speech was recognised
  std::vector<Trecho> trechos;
  // Every piece's words moved by the piece's first sample, so their times
  // run from the part's start (none when the settings ask no subtitles).
  std::vector<Palavra> palavras;
  // Some piece's answer said the phrase hints timed out, so they had no
  // effect on its text.
  bool frasesNaoUsadas = false;
};

// The part that ended a run of reconhecePartes: everything before it was
// handed over, nothing after it will be.
struct FalhaDaParte {
  int indice = 0;
  std::exception_ptr falha;
  bool naLeitura = false;  // producing its audio failed; else the service's
};

// The next part's audio, or nothing when there are no more; a Falha
// "Cancelado" from it cancels the whole run, anything else fails that part.
using ProximaParte = std::function<std::optional<DadosDeAudio>()>;
// Takes each finished part, in order; false stops the run (requests in
// flight are aborted).
using ParteFeita = std::function<bool(const ParteReconhecida&)>;

// A piece on its way through the service, so the caller can tell how fast
// the service goes: told once when its first try is sent and once when its
// answer has been read (never for a piece that fails or is given up).
struct PedacoNoServico {
  int parte = 0;            // as ParteReconhecida::indice
  std::size_t pedaco = 0;   // its place among the part's pieces
  std::chrono::milliseconds audio{0};  // how long its audio lasts
  bool respondido = false;  // false: just sent; true: just answered
};
using AndamentoDosPedacos = std::function<void(const PedacoNoServico&)>;

class Cliente {
 public:
  explicit Cliente(Configuracao configuracao = {});

  // Reads a recording of any format audio::Leitor knows, by content: the
  // channels averaged, at 16 kHz when the recording's rate is 16 kHz or more,
  // at its own rate between 8 and 16 kHz, and resampled up to 8 kHz below
  // that. Samples of a 16-bit recording at its own rate are kept exactly.
  // Throws Falha "ErroDeAudio" (the message names the file and the cause).
  DadosDeAudio grava(const std::string& arquivo) const;
  // The same from a reader already open (a stretch of a longer recording,
  // audio::Cortador::trecho), from where it stands to its end.
  DadosDeAudio grava(audio::Leitor& leitor) const;

  // The text of the audio in the given language (e.g. "pt-BR"), the texts of
  // its pieces joined in the recording's order. `progresso`, when given, is
  // called at least every intervaloDeProgresso while the service is awaited,
  // back-off waits included; when it returns false every request in flight
  // is aborted. Throws Falha of kind:
  //   "ChaveAusente"     no key is set (nothing is sent);
  //   "NadaReconhecido"  the audio is empty, or the service recognised no
  //                      speech in any piece;
  //   "Cancelado"        `progresso` returned false;
  //   "ErroDoServico"    the service answered with an HTTP error (a
  //                      Recusado when it refused the request for good, an
  //                      AudioRecusado when it refused the recording); a
  //                      refusal whose reason Google names (key, key
  //                      restrictions, API off, billing, quota) is told
  //                      in one Portuguese sentence, its raw text logged;
  //   "TempoEsgotado"    connecting or a request took too long;
  //   "ErroDeConexao"    no connection could be made, or it dropped, or
  //                      libcurl could not set one up; a certificate the
  //                      client does not trust is told with what to check;
  //   "RespostaInvalida" the service's answer could not be read (a word
  //                      time that cannot be read never makes it so: it
  //                      is mended from its neighbours, with a log line);
  //   "ErroDeAudio"      a piece could not be encoded (only when memory
  //                      runs out).
  // libcurl's own words on a network failure go to the log beside its code.
  // When pieces fail, the failure is that of the earliest failing piece in the
  // recording's order, and says how many tries it had. Whatever `progresso`
  // throws passes through. std::invalid_argument for a taxa outside
  // 8000..48000.
  //
  // `cobranca`, when given, has the billed time of every answer added to it
  // as it arrives, so it holds what was billed even when reconhece throws.
  std::string reconhece(const DadosDeAudio& audio, const std::string& idioma,
                        const Progresso& progresso = {}, Cobranca* cobranca = nullptr) const;

  // The same, with the words and their times when the settings ask for
  // subtitles (else no words, and none read): each word's time in the
  // piece it was recognised in, plus that piece's start, so times run from
  // the start of `audio`, in the recording's order and within it.
  struct Reconhecido {
    std::string texto;
    std::vector<Palavra> palavras;
    bool frasesNaoUsadas = false;  // as in ParteReconhecida
  };
  Reconhecido reconheceComPalavras(const DadosDeAudio& audio, const std::string& idioma,
                                   const Progresso& progresso = {}, Cobranca* cobranca = nullptr) const;

  const Configuracao& configuracao() const { return configuracao_; }

  // Many parts, the service kept busy across them: up to
  // pedidosSimultaneos pieces in flight, taken from successive parts in the
  // recording's order. A part is produced only when a request slot is free,
  // every piece of the parts before it has started, and fewer than
  // pedidosSimultaneos parts wait to be handed over, so memory holds a
  // bounded number of parts whatever the recording's length. Each part goes
  // to `feita` once it and every part before it are done. A part fails as
  // reconhece would fail on its audio (a part without speech is not a
  // failure: its text is ""); then the requests of later parts are aborted,
  // their answers discarded, and the failure is returned. Throws Falha
  // "Cancelado" when `progresso` says stop (every request aborted at once),
  // Falha "ErroDeConexao" when libcurl cannot be set up at all,
  // std::bad_alloc, and whatever `proxima`, `feita`, `progresso` or
  // `andamento` throw. `cobranca` as in reconhece. `andamento`, when given,
  // hears of every piece sent and answered.
  std::optional<FalhaDaParte> reconhecePartes(const ProximaParte& proxima, const std::string& idioma,
                                              const ParteFeita& feita, const Progresso& progresso = {},
                                              Cobranca* cobranca = nullptr,
                                              const AndamentoDosPedacos& andamento = {}) const;

  struct Memoria;

 private:
  Configuracao configuracao_;
  std::shared_ptr<Memoria> memoria_;  // what the service taught this client: languages without the model
};

}  // namespace reconhecimento
