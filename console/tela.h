// What the terminal shows, cell by cell, as this program wrote it. It knows
// where the cursor is (wrapping and scrolling as a terminal does, wide and
// combining characters counted by display width) and can repaint any part
// of the screen, which is how a menu puts back what it covered. A relative
// screen is the terminal as it was found, never cleared (a screen reader
// follows it): only its columns and the rows written since are known, and
// it moves the cursor only relative to where it stands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace _zuvo {

class Tela {
 public:
  Tela(int colunas, int linhas, bool relativa = false);

  int colunas() const { return colunas_; }
  int linhas() const { return linhas_; }
  // 0-based cursor. After the last column is filled the cursor stays on it
  // until the next character wraps, as terminals do.
  int x() const { return x_; }
  int y() const { return y_; }
  // Rows scrolled off the top so far.
  int rolagens() const { return rolagens_; }

  // Takes UTF-8 text into the model and returns the bytes that make the
  // terminal show the same: "\n" becomes "\r\n", other control characters
  // and broken UTF-8 are not sent.
  std::string escreve(std::string_view texto);
  // Erases the last `largura` cells before the cursor (crossing a wrap) and
  // moves the cursor there; returns the bytes that do it on the terminal.
  std::string apaga(int largura);
  std::string limpa();
  // Repaints the rectangle (0-based, clipped to the screen) from the model.
  std::string repinta(int x0, int y0, int largura, int altura) const;
  // Puts the terminal's cursor where the model has it, pending wrap included.
  std::string posicionaCursor() const;
  // The terminal changed size: keeps what fits, clamps the cursor.
  void redimensiona(int colunas, int linhas);
  // Text of one row, for tests and for reading the screen back.
  std::string linha(int y) const;

 private:
  struct Celula {
    std::string texto;  // a character and its combining marks; "" on the right half of a wide one
    int largura = 1;
  };
  void rola();
  void proximaLinha();
  void poe(const std::string& ch, int largura);
  Celula& celula(int x, int y) { return celulas_[static_cast<std::size_t>(y * colunas_ + x)]; }
  const Celula& celula(int x, int y) const {
    return celulas_[static_cast<std::size_t>(y * colunas_ + x)];
  }

  int colunas_, linhas_;
  bool relativa_;
  int x_ = 0, y_ = 0;
  int rolagens_ = 0;
  bool pendente_ = false;  // last column written, wrap not yet taken
  int ultX_ = -1, ultY_ = -1;  // last character cell, where combining marks go
  std::vector<Celula> celulas_;
};

// "\x1b[linha;colunaH" from 0-based coordinates.
std::string moveCursor(int x, int y);
// The bytes that take the cursor from row y0 to (x1, y1) with relative
// moves only: up or down, a carriage return, then right.
std::string moveCursorRelativo(int y0, int x1, int y1);
// Display width of UTF-8 text (wide characters 2, combining marks 0).
int larguraDe(std::string_view texto);

}  // namespace _zuvo
