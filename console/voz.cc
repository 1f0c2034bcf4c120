#include "console/voz.h"

#include <espeak-ng/speak_lib.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "console/soletra.h"

namespace _zuvo {

namespace {

// Short buffers so the first audio reaches the sink quickly and an
// interruption is noticed within a few tens of milliseconds.
constexpr int kBufferMs = 20;

// What the synthesis callback needs during one espeak_Synth call. espeak-ng
// keeps no per-call context of its own for every entry point, and the
// program is single-threaded, so one slot is enough.
struct Sessao {
  SaidaDeSom* saida = nullptr;
  const Interrompe* interrompe = nullptr;
  bool cortada = false;
};
Sessao* g_sessao = nullptr;

int aoSintetizar(short* amostras, int n, espeak_EVENT*) {
  Sessao* s = g_sessao;
  if (!s) return 1;
  // Asked before playing, so a key typed ahead silences even the first sound.
  if (s->interrompe && *s->interrompe && (*s->interrompe)()) {
    s->cortada = true;
    return 1;  // stops synthesis
  }
  if (amostras && n > 0) s->saida->toca(amostras, static_cast<std::size_t>(n));
  return 0;
}

// espeak-ng can be initialised only once per process.
int iniciaEspeak() {
  static const int taxa = [] {
    int t = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, kBufferMs, nullptr,
                              espeakINITIALIZE_DONT_EXIT);
    if (t <= 0) throw std::runtime_error("não foi possível iniciar o espeak-ng");
    espeak_SetSynthCallback(aoSintetizar);
    if (espeak_SetVoiceByName("pt-br") != EE_OK) {
      throw std::runtime_error("voz do espeak-ng \"pt-br\" não encontrada");
    }
    return t;
  }();
  return taxa;
}

// A few milliseconds of a damped tone: short and sharp enough to read as
// a click, without the harshness of a raw square edge.
std::vector<int16_t> amostrasDoClique(int taxa) {
  const int n = taxa * 6 / 1000;
  std::vector<int16_t> v(static_cast<std::size_t>(n));
  const double pi = std::acos(-1.0);
  for (int i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / taxa;
    double env = std::exp(-t * 900.0);
    v[static_cast<std::size_t>(i)] =
        static_cast<int16_t>(20000.0 * env * std::sin(2 * pi * 2000.0 * t));
  }
  return v;
}

// Lower, softer and shorter than the click, so "still waiting" is never
// mistaken for "part done".
std::vector<int16_t> amostrasDoTique(int taxa) {
  const int n = taxa * 4 / 1000;
  std::vector<int16_t> v(static_cast<std::size_t>(n));
  const double pi = std::acos(-1.0);
  for (int i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / taxa;
    double env = std::exp(-t * 1200.0);
    v[static_cast<std::size_t>(i)] =
        static_cast<int16_t>(5000.0 * env * std::sin(2 * pi * 900.0 * t));
  }
  return v;
}

}  // namespace

struct Voz::Impl {
  int taxa = 0;
  std::unique_ptr<SaidaDeSom> saida;
  std::vector<int16_t> clique;
  std::vector<int16_t> tique;

  // Synthesizes one piece of text into the sink; false if interrupted.
  bool sintetiza(const std::string& texto, const Interrompe& interrompe) {
    Sessao s{saida.get(), &interrompe, false};
    g_sessao = &s;
    espeak_ERROR e = espeak_Synth(texto.c_str(), texto.size() + 1, 0, POS_CHARACTER, 0,
                                  espeakCHARS_UTF8, nullptr, nullptr);
    g_sessao = nullptr;
    if (s.cortada) {
      // Leaves no half-spoken clause behind for the next utterance.
      espeak_Cancel();
      saida->descarta();
      return false;
    }
    if (e != EE_OK) throw std::runtime_error("o espeak-ng falhou ao sintetizar a fala");
    return true;
  }
};

Voz::Voz(std::unique_ptr<SaidaDeSom> saida) : impl_(std::make_unique<Impl>()) {
  impl_->taxa = iniciaEspeak();
  impl_->saida = saida ? std::move(saida) : abreSaidaDeSom(impl_->taxa);
  impl_->clique = amostrasDoClique(impl_->taxa);
  impl_->tique = amostrasDoTique(impl_->taxa);
}

Voz::~Voz() = default;

int Voz::taxa() const { return impl_->taxa; }

bool Voz::muda() const { return impl_->saida->muda(); }

bool Voz::fala(const std::string& texto, const Interrompe& interrompe) {
  if (muda()) return true;
  if (!impl_->sintetiza(texto, interrompe)) return false;
  impl_->saida->esvazia();
  return true;
}

bool Voz::soletra(const std::string& texto, const Interrompe& interrompe) {
  if (muda()) return true;
  // One utterance per character, so each gets its own small pause and an
  // interruption can fall between them.
  for (const std::string& nome : nomesParaSoletrar(texto)) {
    if (interrompe && interrompe()) {
      impl_->saida->descarta();
      return false;
    }
    if (!impl_->sintetiza(nome, interrompe)) return false;
  }
  impl_->saida->esvazia();
  return true;
}

void Voz::clique() {
  if (muda()) return;
  impl_->saida->toca(impl_->clique.data(), impl_->clique.size());
  impl_->saida->esvazia();
}

void Voz::tique() {
  if (muda()) return;
  impl_->saida->toca(impl_->tique.data(), impl_->tique.size());
  impl_->saida->esvazia();
}

}  // namespace _zuvo
