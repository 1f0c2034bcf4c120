// Which back-end speaks.
#include "console/voz.h"

#include <cstdlib>
#include <exception>
#include <functional>
#include <iostream>
#include <string>

#include "console/soquete.h"

namespace _zuvo {

namespace {

// A function-local static, so the list exists on first use; avisoParaATela empties it.
std::string& avisosPendentes() {
  static std::string a;
  return a;
}

// Whatever speaks, a failure of it silences it instead of ending the
// program: the messages are on the screen all the same.
class VozProtegida : public Voz {
 public:
  // Takes ownership of the real back-end; after a failure it swaps that back-end for silence and
  // keeps the wrapper.
  explicit VozProtegida(std::unique_ptr<Voz> voz) : voz_(std::move(voz)) {}
  bool fala(const std::string& texto, const Interrompe& interrompe) override {
    return protege([&] { return voz_->fala(texto, interrompe); });
  }
  bool soletra(const std::string& texto, const Interrompe& interrompe) override {
    return protege([&] { return voz_->soletra(texto, interrompe); });
  }
  void clique() override {
    protege([&] {
      voz_->clique();
      return true;
    });
  }
  void tique() override {
    protege([&] {
      voz_->tique();
      return true;
    });
  }
  bool semSom() const override { return voz_->semSom(); }
  bool somVoltou() const override { return voz_->somVoltou(); }
  int sinalDoSom() override { return voz_->sinalDoSom(); }

 private:
  template <class F>
  bool protege(F&& f) {
    try {
      return f();
    } catch (const std::exception& e) {
      semFala(e.what());
    } catch (...) {
      semFala("falha desconhecida");
    }
    return true;
  }
  void semFala(const std::string& motivo) {
    avisaNaTela("Não foi possível falar (" + motivo + "); as mensagens ficam só em texto.");
    // Runs after the failing call has unwound, so replacing voz_ destroys no object still in use;
    // every later call is silent and returns at once.
    voz_ = criaVozNenhuma();
  }
  std::unique_ptr<Voz> voz_;
};

std::unique_ptr<Voz> escolheVoz(const AjustesDaFala& ajustes) {
  switch (ajustes.motor) {
    case MotorDeFala::Nenhum:
      return criaVozNenhuma();
    case MotorDeFala::EspeakNg:
      return criaVozEspeakNg(ajustes);
    case MotorDeFala::Automatico:
      // Automatico only falls through to speech-dispatcher when its socket is found; a failed
      // connection there still ends in espeak-ng.
      if (!haServidorSpeechDispatcher()) return criaVozEspeakNg(ajustes);
      [[fallthrough]];
    case MotorDeFala::SpeechDispatcher: {
      std::string erro;
      if (auto voz = criaVozSpeechDispatcher(ajustes, erro)) return voz;
      std::cerr << "Não foi possível falar pelo speech-dispatcher (" << erro
                << "); a fala segue pelo espeak-ng." << std::endl;
      return criaVozNoLugarDoSpeechDispatcher(ajustes);
    }
  }
  // Reached only for a motor value outside the listed cases.
  return criaVozEspeakNg(ajustes);
}

}  // namespace

bool haServidorSpeechDispatcher() {
  if (const char* e = std::getenv("SPEECHD_ADDRESS"); e && *e) {
    const std::string endereco = e;
    const std::string unix = "unix_socket:";
    // For "unix_socket:/run/x.sock" only /run/x.sock is checked; a bare "unix_socket" falls to the
    // per-user default below.
    if (endereco.rfind(unix, 0) == 0) return existeSocket(endereco.substr(unix.size()));
    // A TCP address cannot be looked at without connecting: trying it is
    // what the user asked for by naming it.
    if (endereco != "unix_socket") return true;
  }
  const char* r = std::getenv("XDG_RUNTIME_DIR");
  return r && *r && existeSocket(std::string(r) + "/speech-dispatcher/speechd.sock");
}

void avisaNaTela(const std::string& aviso) {
  std::cerr << aviso << std::endl;
  mostraNaTela(aviso);
}

namespace {
std::function<void()>& mostrador() {
  static std::function<void()> m;
  return m;
}
}  // namespace

void mostraNaTela(const std::string& aviso) {
  avisosPendentes() += aviso + "\n";
  // Called after the append, so the callback can collect the notice with avisoParaATela.
  if (mostrador()) mostrador()();
}

void aoAvisarNaTela(std::function<void()> mostra) { mostrador() = std::move(mostra); }

std::string avisoParaATela() {
  std::string a = std::move(avisosPendentes());
  // A moved-from string is valid but unspecified, so it is cleared to make sure the list starts
  // empty.
  avisosPendentes().clear();
  return a;
}

std::unique_ptr<Voz> criaVoz(const AjustesDaFala& ajustes) {
  std::unique_ptr<Voz> voz;
  // The wrapper is applied on both paths, so failures after start are caught as well, even when
  // the start already fell back to silence.
  try {
    voz = escolheVoz(ajustes);
  } catch (const std::exception& e) {
    avisaNaTela(std::string("Não foi possível falar (") + e.what() + "); as mensagens ficam só em texto.");
    voz = criaVozNenhuma();
  }
  return std::make_unique<VozProtegida>(std::move(voz));
}

}  // namespace _zuvo
