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
  // True while the sound is out: what is played is not heard (a sound
  // server stopped, stuck or gone, a device unplugged) until it answers.
  virtual bool fora() const { return false; }
  // Asks a sink that is out whether it answers again (connecting again
  // where it was lost), waiting a bounded time (about a second for a sound
  // server); true when sound is back.
  virtual bool tentaDeNovo() { return !fora(); }
  // True once the sound has come back after it was out, until the next
  // sound is given: what was played meanwhile went unheard.
  virtual bool voltou() const { return false; }
  // A descriptor that turns readable when the sound goes out or comes
  // back (readable at once when there is news already); meanwhile a sink
  // that is out is asked every 5 s, off the caller's thread, whether it
  // answers again. -1 where the sound is neither out nor held up.
  virtual int sinalDoSom() { return -1; }
};

// PulseAudio, else ALSA, else a silent sink, opened and played into on a
// thread of the sink's own, so no call into a sound library holds the
// caller: the opening is waited for about a second at most, and a sound
// server that stops answering costs the caller a fraction of a second at a
// time, then its sounds are dropped at once (fora) until it answers again. With no device it writes one line about it to standard
// error; no device, and sound lost, are each put up for the screen once
// (mostraNaTela, on the caller's thread). The sink itself is used from one
// thread.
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
  // Whether what was said last may have gone unheard: the sound is out, or
  // still held up (SaidaDeSom::fora); a voice whose sound is not the
  // program's (a speech server's) never says so.
  virtual bool semSom() const { return false; }
  // Whether the sound came back after it was out, since the last thing
  // said (SaidaDeSom::voltou).
  virtual bool somVoltou() const { return false; }
  // SaidaDeSom::sinalDoSom of the voice's sink; -1 for none.
  virtual int sinalDoSom() { return -1; }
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
// Every wait on the server has a limit, and a server is stuck only when it
// stops giving signs of life: a message must begin within about 2 s of
// being queued, and then the server must report a mark (one goes at every
// word and inside long tokens), its end or its cancelling at least every
// 10 s; a module that has reported no mark since the start is given the
// message's speaking time at the session's rate twice over, plus 5 s. A
// server that misses one, closes or stops making sense is left for
// espeak-ng (playing into `saidaDaReserva`, the system's sink when null):
// the reason goes to standard error, the switch is shown (mostraNaTela)
// and said in espeak-ng's voice, and the message it fell in goes on from
// where the server had got to. A server that went away is tried again
// before a message every 10 s at most, one that got stuck every 30 s, each
// try 2 s at most; back, it says so in its own voice.
std::unique_ptr<Voz> criaVozSpeechDispatcher(const AjustesDaFala& ajustes, std::string& erro,
                                             std::unique_ptr<SaidaDeSom> saidaDaReserva = nullptr);

// espeak-ng in place of a speech-dispatcher that could not be reached at
// start (the caller logs why): "Não foi possível falar pelo
// speech-dispatcher; a fala segue com a voz do espeak-ng." is shown now and
// said before the first message. Throws what criaVozEspeakNg throws.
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
