#include "console/saida_som.h"

#include <alsa/asoundlib.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <sys/stat.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace _zuvo {

namespace {

// Small device buffers: the voice polls for interruption between writes, so
// a long buffer would make a key press wait for audio already queued.
constexpr unsigned kLatenciaUs = 80000;

// A stream that has drained loses the start of the next sound it plays (a
// 6 ms click arrives cut short and faint, or not at all): some silence in
// front takes that loss instead.
constexpr int kSilencioNoInicioMs = 30;

class SaidaPulse : public SaidaDeSom {
 public:
  SaidaPulse(pa_simple* s, int taxa)
      : s_(s), silencio_(static_cast<std::size_t>(taxa * kSilencioNoInicioMs / 1000), 0) {}
  ~SaidaPulse() override { pa_simple_free(s_); }
  void toca(const int16_t* amostras, std::size_t n) override {
    if (n == 0) return;
    int erro = 0;
    if (parado_) pa_simple_write(s_, silencio_.data(), silencio_.size() * sizeof(int16_t), &erro);
    parado_ = false;
    pa_simple_write(s_, amostras, n * sizeof(int16_t), &erro);
  }
  void esvazia() override {
    int erro = 0;
    pa_simple_drain(s_, &erro);
    parado_ = true;
  }
  void descarta() override {
    int erro = 0;
    pa_simple_flush(s_, &erro);
    parado_ = true;
  }

 private:
  pa_simple* s_;
  std::vector<int16_t> silencio_;
  bool parado_ = true;  // nothing queued since the stream was opened, drained or flushed
};

class SaidaAlsa : public SaidaDeSom {
 public:
  explicit SaidaAlsa(snd_pcm_t* pcm) : pcm_(pcm) {}
  ~SaidaAlsa() override {
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
  }
  void toca(const int16_t* amostras, std::size_t n) override {
    while (n > 0) {
      snd_pcm_sframes_t escritos = snd_pcm_writei(pcm_, amostras, n);
      if (escritos < 0) {
        // An underrun between sentences is normal; anything unrecoverable
        // just loses this stretch of audio rather than the program.
        if (snd_pcm_recover(pcm_, static_cast<int>(escritos), 1) < 0) return;
        continue;
      }
      amostras += escritos;
      n -= static_cast<std::size_t>(escritos);
    }
  }
  void esvazia() override {
    snd_pcm_drain(pcm_);
    snd_pcm_prepare(pcm_);
  }
  void descarta() override {
    snd_pcm_drop(pcm_);
    snd_pcm_prepare(pcm_);
  }

 private:
  snd_pcm_t* pcm_;
};

class SaidaMuda : public SaidaDeSom {
 public:
  void toca(const int16_t*, std::size_t) override {}
  void esvazia() override {}
  void descarta() override {}
  bool muda() const override { return true; }
};

// With no card, alsa-lib prints its own complaints to standard error; the
// one line about running without sound says all the user needs.
void alsaCalada(const char*, int, const char*, int, const char*, ...) {}

bool existeSocket(const std::string& caminho) {
  struct stat st {};
  return stat(caminho.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// libpulse would try to start a server when none answers, which can take
// seconds; only connect when a server is named or its socket is there.
bool haServidorPulse() {
  if (const char* s = std::getenv("PULSE_SERVER"); s && *s) return true;
  if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r) {
    if (existeSocket(std::string(r) + "/pulse/native")) return true;
  }
  return existeSocket("/run/pulse/native") || existeSocket("/var/run/pulse/native");
}

}  // namespace

std::unique_ptr<SaidaDeSom> abreSaidaPulse(int taxa) {
  if (!haServidorPulse()) return nullptr;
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
  int erro = 0;
  pa_simple* s = pa_simple_new(nullptr, "Falatexo", PA_STREAM_PLAYBACK, nullptr, "Fala", &amostragem,
                               nullptr, &attr, &erro);
  if (!s) return nullptr;
  return std::make_unique<SaidaPulse>(s, taxa);
}

std::unique_ptr<SaidaDeSom> abreSaidaAlsa(int taxa) {
  snd_lib_error_set_handler(alsaCalada);
  snd_pcm_t* pcm = nullptr;
  // Non-blocking open so a device held by another program fails at once.
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
    return nullptr;
  }
  if (snd_pcm_nonblock(pcm, 0) < 0 ||
      snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                         static_cast<unsigned>(taxa), 1, kLatenciaUs) < 0) {
    snd_pcm_close(pcm);
    return nullptr;
  }
  return std::make_unique<SaidaAlsa>(pcm);
}

std::unique_ptr<SaidaDeSom> criaSaidaMuda() { return std::make_unique<SaidaMuda>(); }

std::unique_ptr<SaidaDeSom> abreSaidaDeSom(int taxa) {
  if (auto s = abreSaidaPulse(taxa)) return s;
  if (auto s = abreSaidaAlsa(taxa)) return s;
  std::cerr << "Nenhum dispositivo de som disponível; a fala fica só em texto." << std::endl;
  return criaSaidaMuda();
}

}  // namespace _zuvo
