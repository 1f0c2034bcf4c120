#include "console/voz_espeak.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "console/sons.h"
#include "console/soletra.h"

namespace _zuvo {

namespace {

// Short buffers so the first audio reaches the sink quickly and an
// interruption is noticed within a few tens of milliseconds.
constexpr int kBufferMs = 20;
const char* const kVozPadrao = "pt-br";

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

// espeak-ng speaks at this rate, whatever the voice: the sink is opened at
// it before the synthesizer has started.
constexpr int kTaxaDoEspeak = 22050;
// How long a voice waits for espeak-ng to start: it opens a PulseAudio
// stream of its own as it starts (the audio library it was built with), and
// that waits with no limit on a sound server that is stopped. Past this the
// voice is silent, the messages on the screen, until the start is over.
constexpr std::chrono::milliseconds kLimiteDoInicio{1000};

// espeak-ng's start, once per process, on a thread of its own; a failure
// (its data missing or unreadable) is tried again at the next voice.
// Through espeak-ng's own calls rather than espeak_Initialize, which prints
// the reason to standard error and goes on as if nothing had failed. Kept
// for the whole run: the thread may outlive every voice.
struct Inicio {
  enum class Estado { Nenhum, Iniciando, Pronto, Falhou } estado = Estado::Nenhum;
  std::string erro;
  std::mutex m;
  std::condition_variable mudou;
  int fim = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);  // written once the start is over
};
Inicio& inicio() {
  static Inicio* i = new Inicio;
  return *i;
}

void iniciaNoFio() {
  std::string erro;
  espeak_ng_InitializePath(nullptr);
  espeak_ng_ERROR_CONTEXT contexto = nullptr;
  const espeak_ng_STATUS estado = espeak_ng_Initialize(&contexto);
  espeak_ng_ClearErrorContext(&contexto);
  if (estado != ENS_OK) {
    char motivo[512] = "";
    espeak_ng_GetStatusCodeMessage(estado, motivo, sizeof motivo);
    erro = std::string("não foi possível iniciar o espeak-ng: ") + motivo;
  } else if (espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, kBufferMs, nullptr) != ENS_OK) {
    erro = "não foi possível iniciar o espeak-ng";
  } else {
    espeak_SetSynthCallback(aoSintetizar);
  }
  Inicio& i = inicio();
  std::lock_guard<std::mutex> trava(i.m);
  i.erro = erro;
  i.estado = erro.empty() ? Inicio::Estado::Pronto : Inicio::Estado::Falhou;
  i.mudou.notify_all();
  const uint64_t um = 1;
  (void)!::write(i.fim, &um, sizeof um);
}

// Whether espeak-ng has started, without waiting and without starting it.
bool iniciado() {
  Inicio& i = inicio();
  std::lock_guard<std::mutex> trava(i.m);
  return i.estado == Inicio::Estado::Pronto;
}

// True once espeak-ng has started, waiting for its start at most
// `limite`; false while it goes on. Throws its failure.
bool iniciaEspeak(std::chrono::milliseconds limite) {
  Inicio& i = inicio();
  std::unique_lock<std::mutex> trava(i.m);
  if (i.estado == Inicio::Estado::Nenhum || i.estado == Inicio::Estado::Falhou) {
    i.estado = Inicio::Estado::Iniciando;
    std::thread(iniciaNoFio).detach();
  }
  i.mudou.wait_for(trava, limite, [&] { return i.estado != Inicio::Estado::Iniciando; });
  if (i.estado == Inicio::Estado::Falhou) throw std::runtime_error(i.erro);
  return i.estado == Inicio::Estado::Pronto;
}

// espeak-ng's voice and parameters are the process's, not a voice's: the
// voice that set them last is remembered so another can take them back.
const void* g_donoDosParametros = nullptr;

}  // namespace

struct VozEspeakNg::Impl {
  int taxa = kTaxaDoEspeak;
  bool pronta = false;               // espeak-ng has started and this voice is set up
  bool antesDoInicio = false;        // what was said last came before espeak-ng had started
  std::optional<std::string> vozPedida;  // the settings' voice, looked up once espeak-ng runs
  std::unique_ptr<SaidaDeSom> saida;
  std::vector<int16_t> clique;
  std::vector<int16_t> tique;
  std::string voz = kVozPadrao;
  int velocidade = espeakRATE_NORMAL;
  int volume = 100;  // espeak-ng's scale: 100 is normal, 200 the loudest

  void aplicaParametros() {
    if (g_donoDosParametros == this) return;
    if (espeak_SetVoiceByName(voz.c_str()) != EE_OK &&
        espeak_SetVoiceByName(kVozPadrao) != EE_OK) {
      throw std::runtime_error("voz do espeak-ng \"pt-br\" não encontrada");
    }
    espeak_SetParameter(espeakRATE, velocidade, 0);
    espeak_SetParameter(espeakVOLUME, volume, 0);
    g_donoDosParametros = this;
  }

  // Synthesizes one piece of text into the sink; false if interrupted.
  bool sintetiza(const std::string& texto, const Interrompe& interrompe) {
    aplicaParametros();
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

VozEspeakNg::VozEspeakNg(const AjustesDaFala& ajustes, std::unique_ptr<SaidaDeSom> saida)
    : impl_(std::make_unique<Impl>()) {
  if (ajustes.velocidade) impl_->velocidade = *ajustes.velocidade;
  // The settings' 0..100 has speech-dispatcher's middle (50) at espeak-ng's
  // normal level, so a volume means the same on both back-ends.
  if (ajustes.volume) impl_->volume = *ajustes.volume * 2;
  impl_->vozPedida = ajustes.voz;
  pronta(kLimiteDoInicio);
  impl_->saida = saida ? std::move(saida) : abreSaidaDeSom(impl_->taxa);
  // Louder or softer with the speech, as the volume setting says.
  impl_->clique = amostrasDoClique(impl_->taxa, escalaDoVolume(ajustes.volume));
  impl_->tique = amostrasDoTique(impl_->taxa, escalaDoVolume(ajustes.volume));
}

// Whether espeak-ng runs, waiting for it at most `limite`; the first time it
// does, the settings' voice is looked up and the parameters set.
bool VozEspeakNg::pronta(std::chrono::milliseconds limite) {
  if (impl_->pronta) return true;
  if (!iniciaEspeak(limite)) return false;
  if (impl_->vozPedida) {
    if (espeak_SetVoiceByName(impl_->vozPedida->c_str()) == EE_OK) {
      impl_->voz = *impl_->vozPedida;
    } else {
      std::cerr << "Voz \"" << *impl_->vozPedida << "\" não encontrada no espeak-ng; usando a voz "
                << kVozPadrao << "." << std::endl;
    }
    g_donoDosParametros = nullptr;
  }
  impl_->aplicaParametros();
  impl_->pronta = true;
  return true;
}

VozEspeakNg::~VozEspeakNg() {
  if (g_donoDosParametros == impl_.get()) g_donoDosParametros = nullptr;
}

int VozEspeakNg::taxa() const { return impl_->taxa; }

bool VozEspeakNg::muda() const { return impl_->saida->muda(); }

bool VozEspeakNg::fala(const std::string& texto, const Interrompe& interrompe) {
  impl_->antesDoInicio = !pronta(std::chrono::milliseconds(0));
  if (impl_->antesDoInicio || muda()) return true;
  if (!impl_->sintetiza(texto, interrompe)) return false;
  impl_->saida->esvazia();
  return true;
}

bool VozEspeakNg::soletra(const std::string& texto, const Interrompe& interrompe) {
  impl_->antesDoInicio = !pronta(std::chrono::milliseconds(0));
  if (impl_->antesDoInicio || muda()) return true;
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

void VozEspeakNg::clique() {
  if (muda()) return;
  impl_->saida->toca(impl_->clique.data(), impl_->clique.size());
  impl_->saida->esvazia();
}

void VozEspeakNg::tique() {
  if (muda()) return;
  impl_->saida->toca(impl_->tique.data(), impl_->tique.size());
  impl_->saida->esvazia();
}

// Before espeak-ng has started nothing is heard; its start counts as the
// sound coming back.
bool VozEspeakNg::semSom() const { return impl_->antesDoInicio || impl_->saida->fora(); }

bool VozEspeakNg::somVoltou() const {
  if (impl_->antesDoInicio) return iniciado();
  return impl_->saida->voltou();
}

int VozEspeakNg::sinalDoSom() {
  if (!impl_->antesDoInicio) return impl_->saida->sinalDoSom();
  uint64_t lido;
  (void)!::read(inicio().fim, &lido, sizeof lido);
  // Over already: readable at once.
  if (iniciado()) {
    const uint64_t um = 1;
    (void)!::write(inicio().fim, &um, sizeof um);
  }
  return inicio().fim;
}

std::unique_ptr<Voz> criaVozEspeakNg(const AjustesDaFala& ajustes,
                                     std::unique_ptr<SaidaDeSom> saida) {
  return std::make_unique<VozEspeakNg>(ajustes, std::move(saida));
}

}  // namespace _zuvo
