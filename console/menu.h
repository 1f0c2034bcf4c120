// A pop-up menu's entries, how they are said, where its box goes on the
// screen and how it is drawn. The key loop lives in the console; this is
// the part that can be worked out without a terminal.
#pragma once

#include <string>
#include <vector>

namespace _zuvo {

struct Menu {
  int coluna = 1, linha = 1;  // requested top-left corner, 1-based
  std::vector<std::string> entradas;
  std::vector<bool> nomes;  // whether each entry is a name (popupMenuAdicionaNome)
};

// "Lista com N itens. Use as setas e Enter, ou Esc para voltar.", with
// "1 item" for one.
std::string anuncioDoMenu(int n);

// How each entry is said. A name as text, without its extension unless
// another name differs from it only there ("aula ponto mp3"); a folder's
// name (ending in "/") followed by ", pasta"; any other entry as it is.
std::vector<std::string> falasDoMenu(const Menu& menu);

// The first entry after `atual`, going round, whose text starts with the
// character `tecla` in any case, with or without accents; -1 when none.
int entradaComInicial(const Menu& menu, int atual, const std::string& tecla);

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
