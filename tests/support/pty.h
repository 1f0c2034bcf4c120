// Drives a program under a real pseudo-terminal, as a person at a keyboard.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <termios.h>
#include <sys/types.h>

namespace teste {

class Pty {
 public:
  // Starts `programa` with `args` in directory `dir` on a new pseudo-terminal
  // of cols x rows that becomes its controlling terminal. `env` entries
  // ("NAME=value") are added to the inherited environment.
  Pty(const std::string& programa, const std::vector<std::string>& args,
      const std::string& dir, const std::vector<std::string>& env = {},
      int cols = 80, int rows = 24);
  ~Pty();  // kills the program if it still runs
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // Types bytes, as keys pressed.
  void escreve(std::string_view bytes);
  // Waits until `texto` appears in the output after the previous match;
  // true when found, false after `limite`. Moves past the match.
  bool espera(std::string_view texto,
              std::chrono::milliseconds limite = std::chrono::seconds(20));
  // Everything the program has written so far (raw, escape sequences kept).
  std::string saida();
  // What came since the previous match (for "this did not appear" checks).
  std::string saidaDesdeUltima();
  // Waits for the program to end: its exit status, 128+signal if killed,
  // or -1 after `limite`.
  int aguardaFim(std::chrono::milliseconds limite = std::chrono::seconds(20));
  // Closes the terminal's master side: the program sees a hang-up.
  void fecha();
  // The terminal's current mode, as the program left it.
  termios modo();
  pid_t pid() const { return pid_; }
  int mestre() const { return mestre_; }

 private:
  void le(std::chrono::milliseconds limite);
  int mestre_ = -1;
  int escravo_ = -1;  // kept open so the terminal outlives the program
  pid_t pid_ = -1;
  int status_ = -1;
  std::string saida_;
  std::size_t marca_ = 0;
};

}  // namespace teste
