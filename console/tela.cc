/*
 * Mirrors, in a grid of cells, what the terminal shows, so written text can later be erased,
 * repainted or read back. escreve passes each printable character to poe, which follows the
 * terminal's rules: the wrap is deferred at the last column (pendente_), wide characters take two
 * cells, and combining marks join the last cell written. escreve, apaga and limpa return the bytes
 * to send while updating the grid to match.
 */
#include "console/tela.h"

#include <algorithm>
#include <utf8proc.h>

#include "comum/utf8.h"

namespace _zuvo {

namespace {

bool controle(utf8proc_int32_t cp) { return cp < 0x20 || (cp >= 0x7f && cp < 0xa0); }

}  // namespace

// Grid coordinates are 0-based and the terminal's are 1-based: (0,0) gives row 1, column 1.
std::string moveCursor(int x, int y) {
  return "\x1b[" + std::to_string(y + 1) + ";" + std::to_string(x + 1) + "H";
}

int larguraDe(std::string_view texto) {
  int total = 0;
  comum::paraCadaCaractere(texto, [&](utf8proc_int32_t cp, std::string_view) {
    if (cp >= 0 && !controle(cp)) total += std::min(utf8proc_charwidth(cp), 2);
  });
  return total;
}

// Moves rows up or down, goes back to column 0, then moves right. From row 3 to (5,1) this is up
// 2, a carriage return, then right 5.
std::string moveCursorRelativo(int y0, int x1, int y1) {
  std::string s;
  if (y1 < y0) s += "\x1b[" + std::to_string(y0 - y1) + "A";
  if (y1 > y0) s += "\x1b[" + std::to_string(y1 - y0) + "B";
  s += '\r';
  if (x1 > 0) s += "\x1b[" + std::to_string(x1) + "C";
  return s;
}

// At least two columns, so a wide character always fits on a row.
Tela::Tela(int colunas, int linhas, bool relativa)
    : colunas_(std::max(colunas, 2)),
      linhas_(std::max(linhas, 1)),
      relativa_(relativa),
      celulas_(static_cast<std::size_t>(colunas_ * linhas_)) {}

void Tela::rola() {
  celulas_.erase(celulas_.begin(), celulas_.begin() + colunas_);
  celulas_.resize(static_cast<std::size_t>(colunas_ * linhas_));
  --ultY_;
  ++rolagens_;
}

void Tela::proximaLinha() {
  x_ = 0;
  if (++y_ == linhas_) {
    rola();
    y_ = linhas_ - 1;
  }
}

void Tela::poe(const std::string& ch, int largura) {
  // A wrap left pending by the previous character happens only now, as a terminal does it.
  if (pendente_) {
    pendente_ = false;
    proximaLinha();
  }
  if (largura == 2 && x_ == colunas_ - 1) {  // a wide character does not fit: wraps whole
    celula(x_, y_) = Celula{};
    proximaLinha();
  }
  // Writing over half of a wide character blanks its other half.
  if (celula(x_, y_).largura == 0 && x_ > 0) celula(x_ - 1, y_) = Celula{};
  const int ultimo = x_ + largura - 1;
  // If the last cell overwritten is the left half of a wide character, its right half is blanked.
  if (celula(ultimo, y_).largura == 2 && ultimo + 1 < colunas_) celula(ultimo + 1, y_) = Celula{};

  celula(x_, y_) = Celula{ch, largura};
  if (largura == 2) celula(x_ + 1, y_) = Celula{"", 0};
  ultX_ = x_;
  ultY_ = y_;
  x_ += largura;
  if (x_ >= colunas_) {
    x_ = colunas_ - 1;
    // With 80 columns, the 80th character leaves x_ at 79 with the wrap pending.
    pendente_ = true;
  }
}

std::string Tela::escreve(std::string_view texto) {
  std::string saida;
  comum::paraCadaCaractere(texto, [&](utf8proc_int32_t cp, std::string_view bytes) {
    if (cp == '\n') {
      saida += "\r\n";
      pendente_ = false;
      proximaLinha();
      return;
    }
    if (cp == '\t') {
      // Pads to the next multiple of 8 (x_ = 3 gives 5 spaces), but stops after a space fills the
      // last column.
      const int n = 8 - x_ % 8;
      for (int k = 0; k < n && !(pendente_ && k > 0); ++k) {
        poe(" ", 1);
        saida += ' ';
      }
      return;
    }
    if (cp < 0 || controle(cp)) return;
    const int largura = std::min(utf8proc_charwidth(cp), 2);
    if (largura <= 0) {  // combining mark: joins the character before it
      // A mark with no cell before it (after limpa, apaga, redimensiona, or a scroll off the top)
      // is dropped.
      if (ultY_ >= 0 && ultX_ >= 0) {
        celula(ultX_, ultY_).texto += bytes;
        saida += bytes;
      }
      return;
    }
    poe(std::string(bytes), largura);
    saida += bytes;
  });
  return saida;
}

std::string Tela::apaga(int largura) {
  // Cells count as one sequence, row by row, and a pending wrap adds the occupied last column.
  // With 80 columns, erasing 5 from (2,1) gives fim 82 and inicio 77, which is column 77 of row 0.
  const int fim = y_ * colunas_ + x_ + (pendente_ ? 1 : 0);
  const int inicio = std::max(0, fim - largura);
  const int y0 = y_;
  x_ = inicio % colunas_;
  y_ = inicio / colunas_;
  pendente_ = false;
  ultX_ = ultY_ = -1;
  std::string saida = relativa_ ? moveCursorRelativo(y0, x_, y_) : moveCursor(x_, y_);
  for (int p = inicio; p < fim; ++p) {
    celulas_[static_cast<std::size_t>(p)] = Celula{};
    saida += ' ';
  }
  if (!relativa_) return saida + moveCursor(x_, y_);
  // The blanks leave the cursor after them, or on the last column when
  // they reach a row's end.
  const int depois = fim > inicio && fim % colunas_ == 0 ? fim - 1 : fim;
  return saida + moveCursorRelativo(depois / colunas_, x_, y_);
}

std::string Tela::limpa() {
  std::fill(celulas_.begin(), celulas_.end(), Celula{});
  x_ = y_ = 0;
  pendente_ = false;
  ultX_ = ultY_ = -1;
  return "\x1b[H\x1b[2J";
}

// Starts from reset attributes and rewrites each clipped row span. Blank cells are sent as spaces,
// and right halves are skipped because the left half's text covers both.
std::string Tela::repinta(int x0, int y0, int largura, int altura) const {
  std::string saida = "\x1b[0m";
  const int y1 = std::min(y0 + altura, linhas_);
  for (int y = std::max(y0, 0); y < y1; ++y) {
    int a = std::clamp(x0, 0, colunas_), b = std::clamp(x0 + largura, 0, colunas_);
    if (a >= b) continue;
    if (celula(a, y).largura == 0 && a > 0) --a;  // start at the whole wide character
    if (celula(b - 1, y).largura == 2 && b < colunas_) ++b;
    saida += moveCursor(a, y);
    for (int x = a; x < b; ++x) {
      const Celula& c = celula(x, y);
      if (c.largura == 0) continue;
      saida += c.texto.empty() ? std::string(" ") : c.texto;
    }
  }
  return saida;
}

std::string Tela::posicionaCursor() const {
  if (!pendente_) return moveCursor(x_, y_);
  // Reprinting the last character puts the terminal back into its pending wrap.
  int x = colunas_ - 1;
  if (celula(x, y_).largura == 0) --x;
  const Celula& c = celula(x, y_);
  return moveCursor(x, y_) + (c.texto.empty() ? std::string(" ") : c.texto);
}

void Tela::redimensiona(int colunas, int linhas) {
  colunas = std::max(colunas, 2);
  linhas = std::max(linhas, 1);
  if (colunas == colunas_ && linhas == linhas_) return;
  std::vector<Celula> novas(static_cast<std::size_t>(colunas * linhas));
  // Keep the rows around the cursor: a shorter screen loses its top.
  const int corte = std::max(0, y_ + 1 - linhas);
  for (int y = 0; y < linhas && y + corte < linhas_; ++y) {
    for (int x = 0; x < std::min(colunas, colunas_); ++x) {
      novas[static_cast<std::size_t>(y * colunas + x)] = celula(x, y + corte);
    }
    Celula& ultima = novas[static_cast<std::size_t>(y * colunas + colunas - 1)];
    // A wide character whose left half lands on the last column has lost its right half.
    if (ultima.largura == 2) ultima = Celula{};
  }
  celulas_ = std::move(novas);
  colunas_ = colunas;
  linhas_ = linhas;
  y_ -= corte;
  if (x_ >= colunas_) {
    x_ = colunas_ - 1;
    pendente_ = true;
  }
  ultX_ = ultY_ = -1;
}

std::string Tela::linha(int y) const {
  std::string s;
  for (int x = 0; x < colunas_; ++x) {
    const Celula& c = celula(x, y);
    if (c.largura == 0) continue;
    s += c.texto.empty() ? std::string(" ") : c.texto;
  }
  // An all-blank row gives "", since npos + 1 wraps to 0.
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

}  // namespace _zuvo
