#include "console/saida_som.h"

#include <alsa/asoundlib.h>
#include <pulse/error.h>
#include <pulse/pulseaudio.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/soquete.h"

namespace _zuvo {

namespace {

// Small device buffers: the voice polls for interruption between writes, so
// a long buffer would make a key press wait for audio already queued.
constexpr unsigned kLatenciaUs = 80000;

// A stream that has drained loses the start of the next sound it plays (a
// 6 ms click arrives cut short and faint, or not at all): some silence in
// front takes that loss instead.
constexpr int kSilencioNoInicioMs = 30;

const std::string kAvisoSemDispositivo = "Nenhum dispositivo de som foi encontrado; as mensagens ficam só na tela.";
const std::string kAvisoSemSom = "O som do computador parou de responder; as mensagens seguem na tela até ele voltar.";

// libpulse would try to start a server when none answers, which can take
// seconds; only connect when a server is named or its socket is there. A
// server named by a unix path counts only while its socket is there.
bool haServidorPulse() {
  if (const char* s = std::getenv("PULSE_SERVER"); s && *s) {
    const std::string servidor = s;
    if (servidor.rfind("unix:", 0) == 0) return existeSocket(servidor.substr(5));
    if (servidor[0] == '/') return existeSocket(servidor);
    return true;
  }
  if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r) {
    if (existeSocket(std::string(r) + "/pulse/native")) return true;
  }
  return existeSocket("/run/pulse/native") || existeSocket("/var/run/pulse/native");
}

using Relogio = std::chrono::steady_clock;

// How long the sound server may leave a question unanswered before it is
// taken for stopped or stuck: a live one answers in milliseconds. Such a
// server costs one wait this long (on the sink's own thread); then sounds
// are dropped at once, and the messages go on on the screen, until it
// answers again.
constexpr std::chrono::milliseconds kLimiteDeEspera{1000};
// A server that answers but plays slowly (a device waking from suspend, a
// sink running long blocks) is waited for, up to this in all per write.
constexpr std::chrono::milliseconds kLimiteDoSomLento{5000};

// A playback stream on PulseAudio's asynchronous API: the server is talked
// to by a thread of libpulse's own (pa_threaded_mainloop), and a wait here
// is the library's own: pa_threaded_mainloop_wait, woken by the callbacks
// of every change it waits on (the connection's and the stream's state, the
// server's requests for more sound, an operation done) and by a timer at
// its deadline, never by the server's word alone. A server that stops
// answering (stopped, stuck) is found by a question it leaves unanswered:
// logged once, sounds dropped at once until it answers, and the stream
// kept, so sound is heard again as soon as it does. A stream that fails
// (the server went away or restarted) is logged once and dropped; the next
// sound after the end of the one that failed connects again. At most one
// connection attempt is ever in flight, and only its first kLimiteDeEspera
// is waited for: a server that accepts and then hangs costs one wait, not
// one per sound, and the attempt goes on in the background until the
// server answers (then sound comes back) or libpulse gives it up.
class SaidaPulse : public SaidaDeSom {
 public:
  // Null when no server is there or it refuses at once; a server that has
  // not answered within `limite` gives a sink whose attempt goes on.
  static std::unique_ptr<SaidaPulse> abre(int taxa, std::chrono::milliseconds limite) {
    if (!haServidorPulse()) return nullptr;
    pa_threaded_mainloop* laco = pa_threaded_mainloop_new();
    if (!laco) return nullptr;
    std::unique_ptr<SaidaPulse> s(new SaidaPulse(laco, taxa));
    if (pa_threaded_mainloop_start(laco) < 0) return nullptr;
    s->rodando_ = true;
    pa_threaded_mainloop_lock(laco);
    s->comecaTentativa();
    s->espera([&] { return s->estado() != Estado::Conectando; }, Relogio::now() + limite);
    const bool falhou = s->estado() == Estado::Perdido;
    pa_threaded_mainloop_unlock(laco);
    if (falhou) return nullptr;
    return s;
  }

  ~SaidaPulse() override {
    if (rodando_) {
      pa_threaded_mainloop_lock(laco_);
      desfaz();
      pa_threaded_mainloop_unlock(laco_);
      pa_threaded_mainloop_stop(laco_);
    }
    pa_threaded_mainloop_free(laco_);
  }

  void toca(const int16_t* amostras, std::size_t n) override {
    if (n == 0) return;
    pa_threaded_mainloop_lock(laco_);
    if (pronto() && respondeDeNovo()) {
      if (!parado_ || escreve(silencio_.data(), silencio_.size() * sizeof(int16_t))) {
        parado_ = false;
        escreve(amostras, n * sizeof(int16_t));
      }
    }
    pa_threaded_mainloop_unlock(laco_);
  }

  void esvazia() override {
    pa_threaded_mainloop_lock(laco_);
    if (estado() == Estado::Pronto && !pergunta_) {
      if (pa_operation* op = pa_stream_drain(fluxo_, aoTerminar, this)) {
        const bool ok = esperaOServidor([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
        if (!ok) pa_operation_cancel(op);
        pa_operation_unref(op);
      }
    }
    pa_threaded_mainloop_unlock(laco_);
    fimDoSom();
  }

  void descarta() override {
    // Not waited for: what is written next follows the flush on the wire.
    pa_threaded_mainloop_lock(laco_);
    if (estado() == Estado::Pronto) {
      if (pa_operation* op = pa_stream_flush(fluxo_, nullptr, nullptr)) pa_operation_unref(op);
    }
    pa_threaded_mainloop_unlock(laco_);
    fimDoSom();
  }

  bool fora() const override {
    pa_threaded_mainloop_lock(laco_);
    const bool f = pergunta_ || estado() != Estado::Pronto;
    pa_threaded_mainloop_unlock(laco_);
    return f;
  }

  // The server asked a question (connected again when it was lost) and
  // given kLimiteDeEspera to answer.
  bool tentaDeNovo() override {
    pa_threaded_mainloop_lock(laco_);
    bool ok = false;
    if (pergunta_) {
      espera([&] { return pa_operation_get_state(pergunta_) != PA_OPERATION_RUNNING; },
             Relogio::now() + kLimiteDeEspera);
      ok = respondeDeNovo();
    } else {
      if (estado() != Estado::Pronto) tentar_ = true;
      if (pronto()) {
        if (pa_operation* pergunta = pa_stream_update_timing_info(fluxo_, aoTerminar, this)) {
          ok = espera([&] { return pa_operation_get_state(pergunta) != PA_OPERATION_RUNNING; },
                      Relogio::now() + kLimiteDeEspera);
          if (ok) pa_operation_unref(pergunta);
          else pergunta_ = pergunta;
        }
      }
    }
    pa_threaded_mainloop_unlock(laco_);
    return ok;
  }

 private:
  enum class Estado { Nenhum, Conectando, Pronto, Perdido };

  SaidaPulse(pa_threaded_mainloop* laco, int taxa)
      : laco_(laco), silencio_(static_cast<std::size_t>(taxa * kSilencioNoInicioMs / 1000), 0) {
    amostragem_.format = PA_SAMPLE_S16NE;
    amostragem_.rate = static_cast<uint32_t>(taxa);
    amostragem_.channels = 1;
  }

  // Under the loop's lock, as everything that touches ctx_ and fluxo_.
  Estado estado() const {
    if (!ctx_) return Estado::Nenhum;
    const pa_context_state_t c = pa_context_get_state(ctx_);
    if (!PA_CONTEXT_IS_GOOD(c) || falhouAoCriar_) return Estado::Perdido;
    if (c != PA_CONTEXT_READY || !fluxo_) return Estado::Conectando;
    const pa_stream_state_t f = pa_stream_get_state(fluxo_);
    if (!PA_STREAM_IS_GOOD(f)) return Estado::Perdido;
    return f == PA_STREAM_READY ? Estado::Pronto : Estado::Conectando;
  }

  std::string motivo() const { return pa_strerror(ctx_ ? pa_context_errno(ctx_) : PA_ERR_CONNECTIONREFUSED); }

  void comecaTentativa() {
    falhouAoCriar_ = false;
    inicioDaTentativa_ = Relogio::now();
    ctx_ = pa_context_new(pa_threaded_mainloop_get_api(laco_), "Falatexo");
    if (!ctx_) return;
    pa_context_set_state_callback(ctx_, aoMudarContexto, this);
    // No autospawn: the program never starts a server of its own.
    if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) falhouAoCriar_ = true;
  }

  // On the loop's thread, once the server has taken the connection.
  void criaFluxo() {
    fluxo_ = pa_stream_new(ctx_, "Fala", &amostragem_, nullptr);
    if (!fluxo_) {
      falhouAoCriar_ = true;
      return;
    }
    pa_stream_set_state_callback(fluxo_, aoMudarFluxo, this);
    pa_stream_set_write_callback(fluxo_, aoPedirSom, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kLatenciaUs, &amostragem_));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    // The flags pa_simple uses, which the latency above was tuned with.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_ADJUST_LATENCY |
                                                      PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(fluxo_, nullptr, &attr, flags, nullptr, nullptr) < 0) falhouAoCriar_ = true;
  }

  void desfaz() {
    if (pergunta_) {
      pa_operation_cancel(pergunta_);
      pa_operation_unref(pergunta_);
      pergunta_ = nullptr;
    }
    if (fluxo_) {
      pa_stream_set_state_callback(fluxo_, nullptr, nullptr);
      pa_stream_set_write_callback(fluxo_, nullptr, nullptr);
      pa_stream_disconnect(fluxo_);
      pa_stream_unref(fluxo_);
      fluxo_ = nullptr;
    }
    if (ctx_) {
      pa_context_set_state_callback(ctx_, nullptr, nullptr);
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
      ctx_ = nullptr;
    }
  }

  // The library's callbacks, on its thread: each change a wait may be
  // waiting on wakes it.
  void acorda() { pa_threaded_mainloop_signal(laco_, 0); }
  static void aoMudarContexto(pa_context* c, void* u) {
    auto* s = static_cast<SaidaPulse*>(u);
    if (pa_context_get_state(c) == PA_CONTEXT_READY && !s->fluxo_) s->criaFluxo();
    s->acorda();
  }
  static void aoMudarFluxo(pa_stream*, void* u) { static_cast<SaidaPulse*>(u)->acorda(); }
  static void aoPedirSom(pa_stream*, std::size_t, void* u) { static_cast<SaidaPulse*>(u)->acorda(); }
  static void aoTerminar(pa_stream*, int, void* u) { static_cast<SaidaPulse*>(u)->acorda(); }
  static void aoEsgotar(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* u) {
    static_cast<SaidaPulse*>(u)->acorda();
  }

  // Under the loop's lock: until `feito()` or `limite`; false when the
  // limit came first. pa_threaded_mainloop_wait lets the lock go while it
  // sleeps, so libpulse's thread gets on with the server meanwhile; a
  // timer on the loop ends the sleep at the limit.
  template <class F>
  bool espera(F&& feito, Relogio::time_point limite) {
    if (feito()) return true;
    if (!ctx_) return false;
    const auto resta = std::chrono::duration_cast<std::chrono::microseconds>(limite - Relogio::now());
    if (resta.count() <= 0) return false;
    pa_time_event* relogio = pa_context_rttime_new(ctx_, pa_rtclock_now() + static_cast<pa_usec_t>(resta.count()),
                                                   aoEsgotar, this);
    bool ok = true;
    while (!(ok = feito()) && Relogio::now() < limite && relogio) pa_threaded_mainloop_wait(laco_);
    if (relogio) pa_threaded_mainloop_get_api(laco_)->time_free(relogio);
    return ok;
  }

  // Under the loop's lock: whether the stream can be written to now,
  // connecting again when a sound has ended since it was lost.
  bool pronto() {
    Estado e = estado();
    if (e == Estado::Perdido) {
      perdeu(motivo());
      e = Estado::Nenhum;
    }
    if (e == Estado::Nenhum && tentar_) {
      tentar_ = false;
      comecaTentativa();
      e = Estado::Conectando;
    }
    if (e == Estado::Pronto) return true;
    if (e != Estado::Conectando) return false;
    espera([&] { return estado() != Estado::Conectando; }, inicioDaTentativa_ + kLimiteDeEspera);
    e = estado();
    if (e == Estado::Perdido) perdeu(motivo());
    if (e == Estado::Pronto) {
      parado_ = true;
      avisado_ = false;
    }
    return e == Estado::Pronto;
  }

  // Under the loop's lock: until `feito()`, as long as the server answers
  // and no longer than kLimiteDoSomLento; false otherwise. A server that
  // leaves a question (on the stream's timing) unanswered kLimiteDeEspera
  // is stuck; the question stays, and respondeDeNovo looks for its answer.
  // A stream that fails meanwhile is let go.
  template <class F>
  bool esperaOServidor(F&& feito) {
    auto pronto = [&] { return estado() != Estado::Pronto || feito(); };
    const auto fim = Relogio::now() + kLimiteDoSomLento;
    while (!espera(pronto, std::min(fim, Relogio::now() + kLimiteDeEspera / 2))) {
      if (Relogio::now() >= fim) return false;
      pa_operation* pergunta = pa_stream_update_timing_info(fluxo_, aoTerminar, this);
      if (!pergunta) break;
      const bool ok = espera([&] { return pronto() || pa_operation_get_state(pergunta) != PA_OPERATION_RUNNING; },
                             Relogio::now() + kLimiteDeEspera / 2);
      if (!ok) {
        pergunta_ = pergunta;
        perdeu("o servidor não responde", false);
        return false;
      }
      pa_operation_unref(pergunta);
    }
    if (estado() != Estado::Pronto) {
      perdeu(motivo());
      return false;
    }
    return feito();
  }

  // Under the loop's lock: false while a server found stuck has not
  // answered yet.
  bool respondeDeNovo() {
    if (!pergunta_) return true;
    if (pa_operation_get_state(pergunta_) == PA_OPERATION_RUNNING) return false;
    pa_operation_unref(pergunta_);
    pergunta_ = nullptr;
    avisado_ = false;
    return true;
  }

  // Under the loop's lock: writes all of `bytes` as the server makes room;
  // false when the server stopped answering or the stream was lost.
  bool escreve(const void* dados, std::size_t bytes) {
    const auto* p = static_cast<const uint8_t*>(dados);
    while (bytes > 0) {
      std::size_t cabe = 0;
      if (!esperaOServidor([&] {
            cabe = pa_stream_writable_size(fluxo_);
            return cabe > 0 && cabe != static_cast<std::size_t>(-1);
          }))
        return false;
      cabe = std::min(cabe, bytes);
      if (pa_stream_write(fluxo_, p, cabe, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
        perdeu(motivo());
        return false;
      }
      p += cabe;
      bytes -= cabe;
    }
    return true;
  }

  // Under the loop's lock: once in the log; the stream let go unless the
  // server may only be paused (`solta` false).
  void perdeu(const std::string& motivo, bool solta = true) {
    if (!avisado_) {
      std::cerr << "O servidor de som deixou de responder (" << motivo
                << "); as mensagens seguem na tela até ele voltar." << std::endl;
      avisado_ = true;
    }
    if (solta) desfaz();
  }

  void fimDoSom() {
    parado_ = true;
    tentar_ = true;
  }

  pa_threaded_mainloop* laco_;
  bool rodando_ = false;
  pa_sample_spec amostragem_{};
  std::vector<int16_t> silencio_;
  // Under the loop's lock.
  pa_context* ctx_ = nullptr;
  pa_stream* fluxo_ = nullptr;
  bool falhouAoCriar_ = false;
  Relogio::time_point inicioDaTentativa_{};
  pa_operation* pergunta_ = nullptr;  // unanswered by a server found stuck
  // The sink's thread only.
  bool parado_ = true;   // nothing queued since the stream was opened, drained or flushed
  bool tentar_ = false;  // a sound has ended since the stream was lost
  bool avisado_ = false; // the loss is in the log
};

// With no card, alsa-lib prints its own complaints to standard error; the
// one line about running without sound says all the user needs.
void alsaCalada(const char*, int, const char*, int, const char*, ...) {}

snd_pcm_t* abrePcm(int taxa) {
  snd_lib_error_set_handler(alsaCalada);
  snd_pcm_t* pcm = nullptr;
  // Non-blocking open so a device held by another program fails at once.
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return nullptr;
  if (snd_pcm_nonblock(pcm, 0) < 0 ||
      snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                         static_cast<unsigned>(taxa), 1, kLatenciaUs) < 0) {
    snd_pcm_close(pcm);
    return nullptr;
  }
  return pcm;
}

// As the PulseAudio stream: an error the device cannot recover from (it
// was unplugged, or the server behind it went away) is logged once and the
// device opened again at the next sound.
class SaidaAlsa : public SaidaDeSom {
 public:
  SaidaAlsa(snd_pcm_t* pcm, int taxa) : pcm_(pcm), taxa_(taxa) {}
  ~SaidaAlsa() override { fecha(); }
  void toca(const int16_t* amostras, std::size_t n) override {
    if (!pcm_ && tentar_) {
      tentar_ = false;
      if ((pcm_ = abrePcm(taxa_))) avisado_ = false;
    }
    while (pcm_ && n > 0) {
      snd_pcm_sframes_t escritos = snd_pcm_writei(pcm_, amostras, n);
      if (escritos < 0) {
        // An underrun between sentences is normal.
        if (const int r = snd_pcm_recover(pcm_, static_cast<int>(escritos), 1); r < 0) return perdeu(r);
        continue;
      }
      amostras += escritos;
      n -= static_cast<std::size_t>(escritos);
    }
  }
  void esvazia() override {
    if (pcm_ && snd_pcm_drain(pcm_) < 0) perdeu(-EIO);
    if (pcm_) snd_pcm_prepare(pcm_);
    tentar_ = true;
  }
  void descarta() override {
    if (pcm_) {
      snd_pcm_drop(pcm_);
      snd_pcm_prepare(pcm_);
    }
    tentar_ = true;
  }
  bool fora() const override { return !pcm_; }
  bool tentaDeNovo() override {
    if (!pcm_ && (pcm_ = abrePcm(taxa_))) avisado_ = false;
    return pcm_ != nullptr;
  }

 private:
  void perdeu(int erro) {
    if (!avisado_) {
      std::cerr << "O dispositivo de som deixou de responder (" << snd_strerror(erro)
                << "); as mensagens seguem na tela até ele voltar." << std::endl;
      avisado_ = true;
    }
    fecha();
  }
  void fecha() {
    if (!pcm_) return;
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
  }
  snd_pcm_t* pcm_;
  int taxa_;
  bool tentar_ = false;
  bool avisado_ = false;
};

class SaidaMuda : public SaidaDeSom {
 public:
  void toca(const int16_t*, std::size_t) override {}
  void esvazia() override {}
  void descarta() override {}
  bool muda() const override { return true; }
};

// What a sink on a thread of its own is asked to do, in order.
struct Pedido {
  enum class Tipo { Toca, Esvazia, Descarta } tipo;
  std::vector<int16_t> amostras;
  uint64_t numero = 0;
};

// The program's thread waits for the sink's thread this long at most at a
// time: a sound server slow to answer (a device waking up) or stopped costs
// a key no more than this, and the sound queued meanwhile plays once the
// server gets to it.
constexpr std::chrono::milliseconds kLimiteDoFio{200};
// A call of the sink that outlasts every wait of its own (a library that
// waits on a stopped server with no limit) leaves the sound out from then
// on, until it returns.
constexpr std::chrono::milliseconds kLimiteDoTravado{kLimiteDoSomLento + std::chrono::seconds(1)};
// Opening the sink is waited for this long (from its start), so the first
// message is heard whole; the opening goes on after it, on its thread.
constexpr std::chrono::milliseconds kLimiteDaAbertura{1000};
// Audio handed over ahead of what is being played: little, so a key that
// cuts speech short silences it at once; and at most this much while the
// sink's thread is held up, the rest dropped.
constexpr std::chrono::milliseconds kAdiantamento{60};
constexpr std::chrono::seconds kMaximoNaFila{10};
// While a question waits with the sound out, the sound is looked at this
// often.
constexpr std::chrono::seconds kIntervaloDaVigia{5};

// Once per loss of sound, whichever sink finds it: the console's thread only.
bool& somPerdidoNaTela() {
  static bool dito = false;
  return dito;
}

// A sink whose every call runs on a thread of its own: opening it and every
// call into a sound library (PulseAudio's, or ALSA's, which may itself talk
// to PulseAudio) happen there, and the program's thread waits for them on a
// condition variable, never longer than kLimiteDoFio at a time. The sink's
// own judgement says when the sound is out (fora), or a call that outlasts
// kLimiteDoTravado; sounds are then dropped at once, and while someone
// waits for it (sinalDoSom) the sink is asked every kIntervaloDaVigia
// whether it answers again. The state is shared with the thread, which
// may outlive the sink when a library call never returns (it is then left
// behind, not waited for).
class SaidaEmSegundoPlano : public SaidaDeSom {
 public:
  SaidaEmSegundoPlano(std::function<std::unique_ptr<SaidaDeSom>()> abre, int taxa)
      : comum_(std::make_shared<Comum>()), taxa_(taxa) {
    comum_->volta = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    comum_->abertaDesde = Relogio::now();
    std::thread(trabalha, comum_, std::move(abre)).detach();
    // Opened here when it opens in time, so what the opening says (no
    // device) comes before anything the caller shows next.
    std::unique_lock<std::mutex> trava(comum_->m);
    esperaAbrir(trava);
  }

  ~SaidaEmSegundoPlano() override {
    std::unique_lock<std::mutex> trava(comum_->m);
    comum_->fim = true;
    comum_->paraOFio.notify_all();
    // A call that never returns is not waited for past a few seconds: the
    // thread is left to end on its own, or with the program.
    comum_->paraQuemChama.wait_for(trava, std::chrono::seconds(3), [&] { return comum_->terminou; });
  }

  void toca(const int16_t* amostras, std::size_t n) override {
    if (n == 0) return;
    std::unique_lock<std::mutex> trava(comum_->m);
    esperaAbrir(trava);
    if (comum_->voltou) {
      // A new sound: what was said while the sound was out is behind it.
      comum_->voltou = false;
      uint64_t lido;
      while (::read(comum_->volta, &lido, sizeof lido) > 0) {
      }
    }
    const std::size_t maximo = static_cast<std::size_t>(taxa_) * kMaximoNaFila.count();
    if (!comum_->muda && !travado() && comum_->naFila + n <= maximo) {
      comum_->fila.push_back({Pedido::Tipo::Toca, std::vector<int16_t>(amostras, amostras + n), ++comum_->pedidos});
      comum_->naFila += n;
      comum_->paraOFio.notify_all();
      const std::size_t adiantamento = static_cast<std::size_t>(taxa_) * kAdiantamento.count() / 1000;
      esperaOFio(trava, [&] { return comum_->naFila <= adiantamento; });
    }
    avisa(trava);
  }

  void esvazia() override { pede(Pedido::Tipo::Esvazia, true); }

  void descarta() override {
    std::unique_lock<std::mutex> trava(comum_->m);
    comum_->fila.clear();
    comum_->naFila = 0;
    trava.unlock();
    pede(Pedido::Tipo::Descarta, false);
  }

  bool muda() const override {
    std::unique_lock<std::mutex> trava(comum_->m);
    esperaAbrir(trava);
    return comum_->muda;
  }

  // Out, or still playing (held up) what the caller gave it last: either
  // way, not heard yet.
  bool fora() const override {
    std::unique_lock<std::mutex> trava(comum_->m);
    return !comum_->muda && (semSom() || lento());
  }

  bool voltou() const override {
    std::unique_lock<std::mutex> trava(comum_->m);
    return comum_->voltou;
  }

  int sinalDoSom() override {
    std::unique_lock<std::mutex> trava(comum_->m);
    uint64_t lido;
    while (::read(comum_->volta, &lido, sizeof lido) > 0) {
    }
    if (comum_->muda || (!comum_->voltou && !semSom() && !lento())) {
      avisa(trava);
      return -1;
    }
    if (comum_->voltou) {
      // News already: readable at once.
      const uint64_t um = 1;
      (void)!::write(comum_->volta, &um, sizeof um);
    } else {
      comum_->vigiar = true;
      comum_->proximaVigia = Relogio::now() + kIntervaloDaVigia;
      comum_->paraOFio.notify_all();
    }
    const int fd = comum_->volta;
    avisa(trava);
    return fd;
  }

 private:
  struct Comum {
    ~Comum() {
      if (volta >= 0) ::close(volta);
    }
    std::mutex m;
    std::condition_variable paraOFio, paraQuemChama;
    std::deque<Pedido> fila;
    std::size_t naFila = 0;  // samples waiting in `fila`
    uint64_t pedidos = 0;    // the number of the last request made
    uint64_t feitos = 0;     // the number of the last request done
    bool aberta = false, muda = false, fim = false, terminou = false;
    Relogio::time_point abertaDesde;
    bool ocupado = false;       // the thread is inside a call of the sink
    Relogio::time_point desde;  // since when
    bool fora = false;          // the sink said so after its last call
    bool vigiar = false;
    Relogio::time_point proximaVigia;
    bool voltou = false;  // the sound came back since the last sound was given
    int volta = -1;       // an eventfd, written when the sound goes out or comes back
  };

  // The thread: opens the sink, then does what it is asked, in order, and
  // asks a sink that is out whether it answers again while someone waits
  // for it.
  static void trabalha(std::shared_ptr<Comum> c, std::function<std::unique_ptr<SaidaDeSom>()> abre) {
    std::unique_ptr<SaidaDeSom> saida = abre();
    std::unique_lock<std::mutex> trava(c->m);
    c->aberta = true;
    c->muda = saida->muda();
    c->fora = !c->muda && saida->fora();
    c->paraQuemChama.notify_all();
    for (;;) {
      const auto vigia = [&] { return c->vigiar && c->fora && Relogio::now() >= c->proximaVigia; };
      if (c->vigiar && c->fora)
        c->paraOFio.wait_until(trava, c->proximaVigia, [&] { return c->fim || !c->fila.empty() || vigia(); });
      else
        c->paraOFio.wait(trava, [&] { return c->fim || !c->fila.empty() || vigia(); });
      if (c->fim) break;
      if (c->fila.empty() && !vigia()) continue;
      const bool estavaFora = c->fora;
      c->ocupado = true;
      c->desde = Relogio::now();
      if (c->fila.empty()) {
        trava.unlock();
        const bool voltou = saida->tentaDeNovo();
        trava.lock();
        c->proximaVigia = Relogio::now() + kIntervaloDaVigia;
        c->fora = !voltou;
      } else {
        Pedido p = std::move(c->fila.front());
        c->fila.pop_front();
        trava.unlock();
        switch (p.tipo) {
          case Pedido::Tipo::Toca: saida->toca(p.amostras.data(), p.amostras.size()); break;
          case Pedido::Tipo::Esvazia: saida->esvazia(); break;
          case Pedido::Tipo::Descarta: saida->descarta(); break;
        }
        const bool fora = saida->fora();
        trava.lock();
        if (p.tipo == Pedido::Tipo::Toca) c->naFila -= std::min(c->naFila, p.amostras.size());
        c->feitos = std::max(c->feitos, p.numero);
        c->fora = fora;
      }
      c->ocupado = false;
      if (estavaFora != c->fora) {
        // News for whoever waits on the sound: gone out, or back.
        if (!c->fora) {
          c->vigiar = false;
          c->voltou = true;
        }
        const uint64_t um = 1;
        (void)!::write(c->volta, &um, sizeof um);
      }
      c->paraQuemChama.notify_all();
    }
    c->fila.clear();
    trava.unlock();
    saida.reset();
    trava.lock();
    c->terminou = true;
    c->paraQuemChama.notify_all();
  }

  // Under the lock: the opening over, waiting for it no longer than
  // kLimiteDaAbertura from its start; false while it goes on.
  bool esperaAbrir(std::unique_lock<std::mutex>& trava) const {
    return comum_->paraQuemChama.wait_until(trava, comum_->abertaDesde + kLimiteDaAbertura,
                                            [&] { return comum_->aberta; });
  }

  // Under the lock: the thread has been inside one call for longer than
  // `limite` (the opening counts as one).
  bool ocupadoHa(std::chrono::milliseconds limite) const {
    const auto agora = Relogio::now();
    if (!comum_->aberta) return agora - comum_->abertaDesde > limite;
    return comum_->ocupado && agora - comum_->desde > limite;
  }
  bool lento() const { return ocupadoHa(kLimiteDoFio); }
  bool travado() const { return ocupadoHa(kLimiteDoTravado); }
  // Under the lock: what is played is not heard.
  bool semSom() const { return !comum_->muda && (comum_->fora || travado()); }

  // Under the lock: until `feito()`, or until the thread has been inside
  // one call for kLimiteDoFio.
  template <class F>
  void esperaOFio(std::unique_lock<std::mutex>& trava, F&& feito) {
    while (!feito() && !comum_->fim && !lento()) {
      const auto desde = comum_->ocupado ? comum_->desde : Relogio::now();
      comum_->paraQuemChama.wait_until(trava, desde + kLimiteDoFio + std::chrono::milliseconds(1));
    }
  }

  void pede(Pedido::Tipo tipo, bool esperar) {
    std::unique_lock<std::mutex> trava(comum_->m);
    esperaAbrir(trava);
    if (!comum_->muda && !travado()) {
      const uint64_t numero = ++comum_->pedidos;
      comum_->fila.push_back({tipo, {}, numero});
      comum_->paraOFio.notify_all();
      if (esperar) esperaOFio(trava, [&] { return comum_->feitos >= numero; });
    }
    avisa(trava);
  }

  // Lets the lock go and puts up, on the screen, what the user must know
  // of the sound: no device at all, or sound lost (once per loss).
  void avisa(std::unique_lock<std::mutex>& trava) {
    const bool semDispositivo = comum_->aberta && comum_->muda && !semDispositivoDito_;
    const bool fora = semSom();
    const bool ouvindo = comum_->aberta && !comum_->muda && !fora && !lento();
    trava.unlock();
    if (semDispositivo) {
      semDispositivoDito_ = true;
      mostraNaTela(kAvisoSemDispositivo);
    }
    if (fora && !somPerdidoNaTela()) {
      somPerdidoNaTela() = true;
      mostraNaTela(kAvisoSemSom);
    } else if (ouvindo) {
      somPerdidoNaTela() = false;
    }
  }

  std::shared_ptr<Comum> comum_;
  int taxa_;
  bool semDispositivoDito_ = false;
};

}  // namespace

std::unique_ptr<SaidaDeSom> abreSaidaPulse(int taxa) { return SaidaPulse::abre(taxa, kLimiteDeEspera); }

std::unique_ptr<SaidaDeSom> abreSaidaAlsa(int taxa) {
  snd_pcm_t* pcm = abrePcm(taxa);
  if (!pcm) return nullptr;
  return std::make_unique<SaidaAlsa>(pcm, taxa);
}

std::unique_ptr<SaidaDeSom> criaSaidaMuda() { return std::make_unique<SaidaMuda>(); }

std::unique_ptr<SaidaDeSom> abreSaidaDeSom(int taxa) {
  return std::make_unique<SaidaEmSegundoPlano>(
      [taxa]() -> std::unique_ptr<SaidaDeSom> {
        if (auto s = abreSaidaPulse(taxa)) return s;
        if (auto s = abreSaidaAlsa(taxa)) return s;
        std::cerr << "Nenhum dispositivo de som disponível; a fala fica só em texto." << std::endl;
        return criaSaidaMuda();
      },
      taxa);
}

}  // namespace _zuvo
