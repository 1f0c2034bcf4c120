// The espeak-ng back-end: synthesis in the program, into a sound sink.
// espeak-ng is one per process (its voice, its parameters and the slot its
// callback reads are the process's): every VozEspeakNg is used from the
// same thread, and the sink is played into on that thread, inside fala and
// soletra.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "console/voz.h"

namespace _zuvo {

class VozEspeakNg : public Voz {
 public:
  // Rate (words per minute), volume (0..100, 50 being espeak-ng's normal
  // level) and voice from `ajustes`; a voice espeak-ng does not have gives
  // one line on standard error and pt-br. With no sink given, opens the
  // system's with abreSaidaDeSom. espeak-ng starts off the caller's thread
  // (it opens a sound stream of its own as it starts, which a stopped sound
  // server would hold with no limit), waited for about a second: a voice
  // whose synthesizer has not started by then is silent until it has.
  // Throws when espeak-ng cannot start (its data missing or unreadable).
  explicit VozEspeakNg(const AjustesDaFala& ajustes = {},
                       std::unique_ptr<SaidaDeSom> saida = nullptr);
  ~VozEspeakNg() override;
  VozEspeakNg(const VozEspeakNg&) = delete;
  VozEspeakNg& operator=(const VozEspeakNg&) = delete;

  int taxa() const;  // samples per second of the synthesized audio
  bool muda() const;
  // Whether espeak-ng runs, waiting for its start at most `limite` (it
  // starts once per process, off the caller's thread; see the constructor).
  bool pronta(std::chrono::milliseconds limite);

  bool fala(const std::string& texto, const Interrompe& interrompe = {}) override;
  bool soletra(const std::string& texto, const Interrompe& interrompe = {}) override;
  void clique() override;
  void tique() override;
  bool semSom() const override;
  bool somVoltou() const override;
  int sinalDoSom() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace _zuvo
