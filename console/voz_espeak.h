// The espeak-ng back-end: synthesis in the program, into a sound sink.
// espeak-ng is one per process (its voice, its parameters and the slot its
// callback reads are the process's): every VozEspeakNg is used from the
// same thread, and the sink is played into on that thread, inside fala and
// soletra.
#pragma once

#include <memory>
#include <string>

#include "console/voz.h"

namespace _zuvo {

class VozEspeakNg : public Voz {
 public:
  // Rate (words per minute), volume (0..100, 50 being espeak-ng's normal
  // level) and voice from `ajustes`; a voice espeak-ng does not have gives
  // one line on standard error and pt-br. With no sink given, opens the
  // system's with abreSaidaDeSom.
  explicit VozEspeakNg(const AjustesDaFala& ajustes = {},
                       std::unique_ptr<SaidaDeSom> saida = nullptr);
  ~VozEspeakNg() override;
  VozEspeakNg(const VozEspeakNg&) = delete;
  VozEspeakNg& operator=(const VozEspeakNg&) = delete;

  int taxa() const;  // samples per second of the synthesized audio
  bool muda() const;

  bool fala(const std::string& texto, const Interrompe& interrompe = {}) override;
  bool soletra(const std::string& texto, const Interrompe& interrompe = {}) override;
  void clique() override;
  void tique() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace _zuvo
