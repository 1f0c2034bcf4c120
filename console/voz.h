// The console's voice: espeak-ng (Brazilian Portuguese) into a sound sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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
// line about it to standard error and never blocks.
std::unique_ptr<SaidaDeSom> abreSaidaDeSom(int taxa);

// Tells the voice to stop early, e.g. because a key is waiting. Polled
// between audio buffers; must be cheap.
using Interrompe = std::function<bool()>;

class Voz {
 public:
  // With no sink given, opens the system's with abreSaidaDeSom.
  explicit Voz(std::unique_ptr<SaidaDeSom> saida = nullptr);
  ~Voz();
  Voz(const Voz&) = delete;
  Voz& operator=(const Voz&) = delete;

  int taxa() const;  // samples per second of the synthesized audio
  bool muda() const;

  // Speaks UTF-8 text and returns when it has been heard, or early when
  // interrompe() turns true (then the rest is dropped). Returns false if cut.
  bool fala(const std::string& texto, const Interrompe& interrompe = {});
  // Speaks the text one character at a time, naming spaces and punctuation.
  bool soletra(const std::string& texto, const Interrompe& interrompe = {});
  // A short click.
  void clique();
  // A short, soft tick, for "still working" during a long wait.
  void tique();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace _zuvo
