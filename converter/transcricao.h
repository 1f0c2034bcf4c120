// The last stage of a request: the recording recognised whole, or in
// three-minute parts, into the transcript file.
//
// Threads: what speaks or reads keys (esperaAudivel's function,
// transcreve, falaTempoCobrado) runs on the thread that drives the console,
// which has no locks; nothing here starts a thread. The texts are plain
// functions for any thread.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "converter/pedido.h"
#include "reconhecimento/reconhecimento.h"

namespace transcricao {

inline constexpr long long kDuracaoDaParteMs = 180000;

// How the wait on the service sounds: a soft tick this often, once the wait
// has lasted that long.
struct Espera {
  std::chrono::milliseconds intervaloDoTique{3000};
  // Told when Esc gives the wait up, so a batch can stop after this file.
  std::function<void()> aoCancelar = nullptr;
  // Told after a request that could not be sent for want of a key has been
  // reported, so the user can be offered to give one.
  std::function<void()> aoFaltarChave = nullptr;
};

// Where a wait stands, in words, given the fraction of the file read so far
// (negative where not known).
using Situacao = std::function<std::string(double fracao)>;

// A wait's progress callback, taking the fraction read so far where there
// is one (the audio toolkit's); see esperaAudivel.
using Aguarda = std::function<bool(double fracao)>;

// What the user hears while the program waits (on the service, or decoding
// a long recording): a tick every `espera.intervaloDoTique`; the space bar
// says and shows `situacao` (and the tick waits its turn again), a space
// that cut a message said during the wait included; false once
// Esc is pressed; other keys are dropped. The function must be called on
// the console's thread: the audio toolkit and the recognition client call
// their progress callbacks on their caller's thread, so it may be handed to
// them from there. `espera.aoCancelar` and `situacao` run inside it.
Aguarda esperaAudivel(const Espera& espera, Situacao situacao = {});

// Reads what the recording `origem` is into `identidade` when that is not
// known yet and there is a state folder ("Lendo a gravação", a wait like
// any other); a read that fails is logged and leaves it unknown. False,
// after "Conversão cancelada.", when Esc gave the read up.
bool identifica(const std::string& origem, std::optional<origens::Gravacao>& identidade, const Espera& espera);

// "oQue: P por cento." (P the whole percent of `fracao`), or "oQue." where
// the fraction is not known (negative).
std::string textoPorCento(const std::string& oQue, double fracao);

// The time left, as the space bar says it: "Falta menos de um minuto.",
// "Falta cerca de 1 minuto.", "Faltam cerca de N minutos.", and from an
// hour on the hours and minutes in words.
std::string textoDoQueFalta(std::chrono::seconds falta);

// How one recording's turn ended. A conversion ends in one of the first
// three; a batch may end a turn in the others before converting anything.
enum class Fim {
  Convertido,               // everything the settings ask for was written
  Cancelado,                // the user gave it up (Esc)
  Falhou,                   // reported as a failure
  JaConvertido,             // a batch found it done, or a text it must not guess about
  JaConvertidoSemLegendas,  // done, but without the subtitles the settings now ask for
  EmOutraJanela,            // another window converts this very recording
};

struct Resultado {
  Fim fim = Fim::Falhou;
  reconhecimento::Cobranca cobranca;  // what Google billed, however it ended
};

// How long the rest of a split run will take, from the audio the service
// has already answered: seconds of audio answered per second its pieces
// spent with the service is one request slot's pace. Each piece in flight
// frees its slot when that pace says it is done, and the audio not yet sent
// goes, in pieces like those sent so far, to the slot free first. So the
// first answers, which come while every slot is still busy, give a fair
// figure, and so does the end, when slots stand idle. Fed the client's
// piece reports and asked on the console's thread.
class Ritmo {
 public:
  // `audio`: the audio this run sends in all; `simultaneos`: requests in
  // flight at once.
  Ritmo(std::chrono::milliseconds audio, int simultaneos);
  // What the client tells of a piece (Cliente::reconhecePartes' andamento).
  void pedaco(const reconhecimento::PedacoNoServico& p);
  // The time left; nothing before the first answer.
  std::optional<std::chrono::milliseconds> falta() const;

 private:
  using Relogio = std::chrono::steady_clock;
  double audioMs_;
  int simultaneos_;
  double respondidoMs_ = 0;  // audio of the pieces answered
  double esperadoMs_ = 0;    // time those pieces spent with the service
  int respondidos_ = 0;
  // Pieces in flight, by part and place: when sent, and their audio.
  std::map<std::pair<int, std::size_t>, std::pair<Relogio::time_point, double>> emVoo_;
};

// Reports every outcome by voice, and every failure's details to the error
// log as well. While the service is working, a tick every few seconds, the
// space bar tells where it stands (and, once the service has answered, the
// time left by Ritmo), and Esc gives the request up. Parts are
// sent ahead, up to the client's requests at once, and written in order;
// the client drives those requests on this same thread. The transcript and
// the subtitle file are recorded as made from the recording (its identity
// read first when `pedido` lacks it), and as whole once everything the
// settings ask for is written.
// Returns how it ended and what Google billed for the requests it
// answered, for the caller to say once (after one file, or after a whole
// batch). Throws only what nothing here can report: a failure of the
// console itself.
Resultado transcreve(const reconhecimento::Cliente& cliente, const pedido::Pedido& pedido, const Espera& espera = {});

// "Tempo de áudio cobrado pelo Google: " and the time in words, said and
// logged (with the plain seconds); nothing when no answer carried it.
void falaTempoCobrado(const reconhecimento::Cobranca& cobranca);

}  // namespace transcricao
