// The terminal under the console: raw mode on its input, bytes to its
// output, its size, and its original mode put back on every way out
// (normal end, std::exit, an unhandled exception, abort, and the signals
// that end or stop a program).
//
// Threading: the mode is put back from signal handlers too, on whatever
// thread the signal lands, with async-signal-safe calls only; everything
// else here is for the console's one thread.
#pragma once

#include <string_view>
#include <termios.h>

namespace _zuvo {

// The controlling terminal's file descriptors.
struct FdsDoTerminal {
  int entrada;
  int saida;
  bool proprios;  // opened here, to be closed with the terminal
};

// /dev/tty; else standard input and output when both are terminals; else
// throws comum::Falha of kind ErroDoTerminal saying why.
FdsDoTerminal abreTerminalControlador();

class Terminal {
 public:
  Terminal(int entrada, int saida, bool proprios = false);
  ~Terminal();  // restores the mode and closes what it opened
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // No echo, no line editing, no CR/LF translation; Ctrl+C still raises
  // SIGINT. Does nothing when the input is no terminal.
  void entraModoCru();
  // Back to the mode found at entraModoCru. Safe to repeat.
  void restaura();
  bool cru() const { return cru_; }

  // Writes all bytes; a terminal that has gone away is ignored.
  void envia(std::string_view bytes);
  // Columns and rows (80 x 24 when the output is no terminal).
  void tamanho(int& colunas, int& linhas) const;
  // True once after the terminal has been resized (a flag the SIGWINCH
  // handler sets).
  static bool mudouDeTamanho();

  int entrada() const { return entrada_; }
  int saida() const { return saida_; }

 private:
  int entrada_, saida_;
  bool proprios_;
  bool cru_ = false;
  termios original_{};
};

}  // namespace _zuvo
