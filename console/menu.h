// A pop-up menu's entries, where its box goes on the screen and how it is
// drawn. The key loop lives in the console; this is the part that can be
// worked out without a terminal.
#pragma once

#include <string>
#include <vector>

namespace _zuvo {

struct Menu {
  int coluna = 1, linha = 1;  // requested top-left corner, 1-based
  std::vector<std::string> entradas;
  std::vector<std::string> falas;  // how each entry is said
};

// The box as it will be drawn: 0-based corner and size, kept inside the
// screen. When the entries do not fit in height, `visiveis` of them show
// and the list scrolls.
struct Caixa {
  int x = 0, y = 0, largura = 0, altura = 0;
  int visiveis = 0;
  int larguraTexto = 0;
};

Caixa posicionaMenu(const Menu& menu, int colunas, int linhas);

// Which entry shows first so that `escolhida` (0-based) is visible.
int primeiraVisivel(const Caixa& caixa, int escolhida, int primeiraAtual);

// The bytes that draw the box with `escolhida` in reverse video, ending with
// the cursor on the chosen entry (where a screen reader looks).
std::string desenhaMenu(const Menu& menu, const Caixa& caixa, int escolhida, int primeira);

// Cuts UTF-8 text to `largura` columns and pads it with spaces to exactly that.
std::string ajustaLargura(const std::string& texto, int largura);

}  // namespace _zuvo
