// Keys from a terminal's byte stream: escape sequences of xterm-compatible
// terminals and of the Linux console become the two-byte key codes of the
// facade, a typed UTF-8 character stays whole, and a lone Esc is told apart
// from the start of a sequence by a short wait.
#pragma once

#include <optional>
#include <string>

namespace _zuvo {

class LeitorDeTeclas {
 public:
  explicit LeitorDeTeclas(int fd) : fd_(fd) {}

  // Waits for the next key: one byte, "\0" and a code byte, or the bytes of
  // one UTF-8 character. Nothing when the input has ended or hung up.
  std::optional<std::string> leTecla();
  // The next key if one has been typed, without waiting for one (only, at
  // most, for the rest of an escape sequence already begun). Nothing when
  // no whole key is waiting.
  std::optional<std::string> leTeclaSeHouver();
  // True when a key is already waiting (or the input has ended), without
  // taking it. Cheap: meant to be polled while speaking.
  bool pendente();
  // Waits until a key is waiting (or the input has ended): true; or until
  // the descriptor `outro` turns readable first: false.
  bool aguarda(int outro);
  bool terminou() const { return fim_ && bruto_.empty(); }

 private:
  // Reads what is available into bruto_, waiting up to `ms` (-1: forever).
  // False when nothing came.
  bool recebe(int ms);
  // Makes sure bruto_ holds at least `n` bytes, waiting briefly for the rest
  // of a sequence. False when they did not come.
  bool garante(std::size_t n);
  std::optional<std::string> decodificaEscape();
  std::optional<std::string> decodificaUtf8(unsigned char primeiro);
  std::optional<std::string> proxima(bool esperar);

  int fd_;
  std::string bruto_;  // bytes read and not yet decoded
  bool fim_ = false;
};

// The key's code byte for a CSI/SS3 sequence ending in `final` with numeric
// parameters `p1` (the key number, 0 when absent) and modifier `mod` (1 when
// none). Empty when the sequence names no key of the facade.
std::string teclaDeSequencia(char final, int p1, int mod);

// How a key is said aloud: "seta para cima", "enter", "F5", or the character
// itself (empty for the character, so the caller spells it).
std::string nomeDaTecla(const std::string& tecla);

}  // namespace _zuvo
