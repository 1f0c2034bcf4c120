#include "console/saida_som.h"

#include <alsa/asoundlib.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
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

pa_simple* novoFluxo(int taxa, int* erro) {
  pa_sample_spec amostragem{};
  amostragem.format = PA_SAMPLE_S16NE;
  amostragem.rate = static_cast<uint32_t>(taxa);
  amostragem.channels = 1;
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kLatenciaUs, &amostragem));
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(-1);
  return pa_simple_new(nullptr, "Falatexo", PA_STREAM_PLAYBACK, nullptr, "Fala", &amostragem,
                       nullptr, &attr, erro);
}

// pa_simple_new waits for the server with no limit of its own: a server
// that accepts and then hangs (stopped, busy restarting) would hold the
// program. It runs on a thread of its own instead, waited for up to
// `limite`; a stream that comes after that is freed by that thread.
pa_simple* conectaPulse(int taxa, std::chrono::milliseconds limite, int& erro) {
  if (!haServidorPulse()) {
    erro = PA_ERR_CONNECTIONREFUSED;
    return nullptr;
  }
  struct Tentativa {
    std::mutex m;
    std::condition_variable cv;
    pa_simple* s = nullptr;
    int erro = 0;
    bool pronta = false, abandonada = false;
  };
  auto t = std::make_shared<Tentativa>();
  try {
    std::thread([t, taxa] {
      int e = 0;
      pa_simple* s = novoFluxo(taxa, &e);
      std::lock_guard<std::mutex> l(t->m);
      if (t->abandonada) {
        if (s) pa_simple_free(s);
        return;
      }
      t->s = s;
      t->erro = e;
      t->pronta = true;
      t->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    erro = PA_ERR_INTERNAL;
    return nullptr;
  }
  std::unique_lock<std::mutex> l(t->m);
  if (!t->cv.wait_for(l, limite, [&] { return t->pronta; })) {
    t->abandonada = true;
    erro = PA_ERR_TIMEOUT;
    return nullptr;
  }
  erro = t->erro;
  return t->s;
}

// A stream that follows its server: a write that fails (the server went
// away or restarted) is logged once and drops the stream; the next sound
// after the end of the one that failed connects again, at most once per
// sound, each attempt limited to about a second. While there is no
// server, sounds are dropped at once.
class SaidaPulse : public SaidaDeSom {
 public:
  SaidaPulse(pa_simple* s, int taxa)
      : s_(s), taxa_(taxa), silencio_(static_cast<std::size_t>(taxa * kSilencioNoInicioMs / 1000), 0) {}
  ~SaidaPulse() override {
    if (s_) pa_simple_free(s_);
  }
  void toca(const int16_t* amostras, std::size_t n) override {
    if (n == 0 || !fluxo()) return;
    int erro = 0;
    if (parado_ && pa_simple_write(s_, silencio_.data(), silencio_.size() * sizeof(int16_t), &erro) < 0)
      return perdeu(erro);
    parado_ = false;
    if (pa_simple_write(s_, amostras, n * sizeof(int16_t), &erro) < 0) perdeu(erro);
  }
  void esvazia() override {
    int erro = 0;
    if (s_ && pa_simple_drain(s_, &erro) < 0) perdeu(erro);
    fimDoSom();
  }
  void descarta() override {
    int erro = 0;
    if (s_ && pa_simple_flush(s_, &erro) < 0) perdeu(erro);
    fimDoSom();
  }

 private:
  bool fluxo() {
    if (s_) return true;
    if (!tentar_) return false;
    tentar_ = false;
    int erro = 0;
    s_ = conectaPulse(taxa_, kLimiteDaReconexao, erro);
    if (s_) {
      parado_ = true;
      avisado_ = false;
    }
    return s_ != nullptr;
  }
  void perdeu(int erro) {
    if (!avisado_) {
      std::cerr << "O servidor de som deixou de responder (" << pa_strerror(erro)
                << "); as mensagens seguem na tela até ele voltar." << std::endl;
      avisado_ = true;
    }
    pa_simple_free(s_);
    s_ = nullptr;
  }
  void fimDoSom() {
    parado_ = true;
    tentar_ = true;
  }

  static constexpr std::chrono::milliseconds kLimiteDaReconexao{1000};
  pa_simple* s_;
  int taxa_;
  std::vector<int16_t> silencio_;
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

}  // namespace

std::unique_ptr<SaidaDeSom> abreSaidaPulse(int taxa) {
  int erro = 0;
  pa_simple* s = conectaPulse(taxa, std::chrono::seconds(2), erro);
  if (!s) return nullptr;
  return std::make_unique<SaidaPulse>(s, taxa);
}

std::unique_ptr<SaidaDeSom> abreSaidaAlsa(int taxa) {
  snd_pcm_t* pcm = abrePcm(taxa);
  if (!pcm) return nullptr;
  return std::make_unique<SaidaAlsa>(pcm, taxa);
}

std::unique_ptr<SaidaDeSom> criaSaidaMuda() { return std::make_unique<SaidaMuda>(); }

std::unique_ptr<SaidaDeSom> abreSaidaDeSom(int taxa) {
  if (auto s = abreSaidaPulse(taxa)) return s;
  if (auto s = abreSaidaAlsa(taxa)) return s;
  std::cerr << "Nenhum dispositivo de som disponível; a fala fica só em texto." << std::endl;
  return criaSaidaMuda();
}

}  // namespace _zuvo
