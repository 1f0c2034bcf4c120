// The console's voice: one seam over the speech back-ends (espeak-ng,
// speech-dispatcher, none), each in a file of its own, and the sound sinks
// they play into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "console/ajustes_da_fala.h"

namespace _zuvo {

// Where audio goes: 16-bit signed mono PCM at a fixed rate.
class SaidaDeSom {
 public:
  virtual ~SaidaDeSom() = default;
  // Queues samples; may block while the device's buffer is full.
  virtual void toca(const int16_t* amostras, std::size_t n) = 0;
  // Waits until everything queued has been heard.
  virtual void esvazia() = 0;
  // Drops whatever is queued and not yet heard.
  virtual void descarta() = 0;
  // True when nothing is ever heard (no device): speech is then skipped.
  virtual bool muda() const { return false; }
};

// PulseAudio, else ALSA, else a silent sink. With no device it writes one
// line about it to standard error and never blocks. PulseAudio is talked
// to by libpulse's own thread, so that no wait on it outlasts about a
// second; the sink itself is used from one thread.
std::unique_ptr<SaidaDeSom> abreSaidaDeSom(int taxa);

// Tells the voice to stop early, e.g. because a key is waiting. Polled
// while speaking, on the thread that called fala or soletra; must be cheap.
using Interrompe = std::function<bool()>;

// What every back-end does. Each operation returns once it has been heard,
// or early when interrompe() turns true (then the rest is dropped). A voice
// is used from one thread at a time; espeak-ng's voices share the
// process's one synthesizer, so all of them from the same thread.
class Voz {
 public:
  virtual ~Voz() = default;
  // Speaks UTF-8 text; false if cut.
  virtual bool fala(const std::string& texto, const Interrompe& interrompe = {}) = 0;
  // Speaks the text one character at a time; false if cut.
  virtual bool soletra(const std::string& texto, const Interrompe& interrompe = {}) = 0;
  // A short click: "part done".
  virtual void clique() = 0;
  // A short, soft tick, for "still working" during a long wait.
  virtual void tique() = 0;
};

// The back-end the settings ask for. Automatico is speech-dispatcher when
// its server is already running for this user, else espeak-ng; a
// speech-dispatcher that cannot be reached gives one line on standard error
// and espeak-ng, the switch shown and said. No server is ever started. Whatever a back-end throws,
// now or mid-run (espeak-ng unable to start, for one), ends in silence, not
// in the end of the program: the reason is logged and put up for the
// screen (avisoParaATela), and every message stays text only.
// Never throws.
std::unique_ptr<Voz> criaVoz(const AjustesDaFala& ajustes);

// espeak-ng into `saida` (the system's, from abreSaidaDeSom, when null).
std::unique_ptr<Voz> criaVozEspeakNg(const AjustesDaFala& ajustes,
                                     std::unique_ptr<SaidaDeSom> saida = nullptr);

// The user's speech-dispatcher server, at SPEECHD_ADDRESS
// ("unix_socket:<path>", "inet_socket:<numeric host>:<port>") or at the
// per-user socket. Null when it cannot be reached, does not answer within
// a couple of seconds, or answers something else; `erro` then says why.
// A voice the server does not list gives one line on standard error and
// the server's own pt-BR voice. Clicks and ticks go to the program's own
// sink.
// Every wait on the server has a limit: a message must begin within about
// 2 s of being queued and end within its speaking time at the session's
// rate plus a margin. A server that misses one, closes or stops making
// sense is left for espeak-ng (playing into `saidaDaReserva`, the
// system's sink when null) for the rest of the run: the reason goes to
// standard error, the switch is shown (mostraNaTela) and said in
// espeak-ng's voice, and the message it fell in is spoken again.
std::unique_ptr<Voz> criaVozSpeechDispatcher(const AjustesDaFala& ajustes, std::string& erro,
                                             std::unique_ptr<SaidaDeSom> saidaDaReserva = nullptr);

// espeak-ng in place of a speech-dispatcher that could not be reached at
// start (the caller logs why): the switch is shown now and said before the
// first message, as criaVozSpeechDispatcher says it. Throws what
// criaVozEspeakNg throws.
std::unique_ptr<Voz> criaVozNoLugarDoSpeechDispatcher(const AjustesDaFala& ajustes);

// Silence: nothing is opened or synthesised; every operation returns at once.
std::unique_ptr<Voz> criaVozNenhuma();

// Notices the screen must show once, ended by a newline each, taken in
// the order given; "" when there are none. avisaNaTela also writes the
// notice to standard error; mostraNaTela leaves the log to the caller
// (which may say more there). One process-wide list without a lock: the
// console's thread only.
void avisaNaTela(const std::string& aviso);
void mostraNaTela(const std::string& aviso);
std::string avisoParaATela();
// Called after each notice is given, so a screen that is up shows it at
// once (a voice that changes mid-message tells it before speaking on);
// nullptr for none. Set by the console, on its thread.
void aoAvisarNaTela(std::function<void()> mostra);

// Whether a speech-dispatcher server seems to be running for this user:
// its socket (SPEECHD_ADDRESS's, else the per-user default) exists.
bool haServidorSpeechDispatcher();

}  // namespace _zuvo
