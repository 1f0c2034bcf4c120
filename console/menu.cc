#include "console/menu.h"

#include <algorithm>
#include <utf8proc.h>

#include "comum/utf8.h"
#include "console/tela.h"

namespace _zuvo {

std::string ajustaLargura(const std::string& texto, int largura) {
  std::string saida;
  int usada = 0;
  bool cheia = false;
  comum::paraCadaCaractere(texto, [&](utf8proc_int32_t cp, std::string_view ch) {
    if (cheia || cp < 0) return;
    const int w = larguraDe(ch);
    if (w == 0 && (cp < 0x20 || cp == 0x7f)) return;  // control characters would break the box
    if (usada + w > largura) {
      cheia = true;
      return;
    }
    saida += ch;
    usada += w;
  });
  return saida + std::string(static_cast<std::size_t>(largura - usada), ' ');
}

Caixa posicionaMenu(const Menu& menu, int colunas, int linhas) {
  Caixa c;
  int maior = 1;
  for (const auto& e : menu.entradas) maior = std::max(maior, larguraDe(e));
  c.larguraTexto = std::max(1, std::min(maior, colunas - 4));
  c.largura = c.larguraTexto + 4;  // borders and one space each side
  const int n = static_cast<int>(menu.entradas.size());
  c.visiveis = std::max(1, std::min(n, linhas - 2));
  c.altura = c.visiveis + 2;
  c.x = std::clamp(menu.coluna - 1, 0, std::max(0, colunas - c.largura));
  c.y = std::clamp(menu.linha - 1, 0, std::max(0, linhas - c.altura));
  return c;
}

int primeiraVisivel(const Caixa& caixa, int escolhida, int primeiraAtual) {
  if (escolhida < primeiraAtual) return escolhida;
  if (escolhida >= primeiraAtual + caixa.visiveis) return escolhida - caixa.visiveis + 1;
  return primeiraAtual;
}

std::string desenhaMenu(const Menu& menu, const Caixa& caixa, int escolhida, int primeira) {
  std::string traco;
  for (int i = 0; i < caixa.larguraTexto + 2; ++i) traco += "─";
  const int n = static_cast<int>(menu.entradas.size());
  // Arrows in the frame tell that the list goes on beyond the box.
  const std::string topo = primeira > 0 ? "↑" : "─";
  const std::string base = primeira + caixa.visiveis < n ? "↓" : "─";
  std::string s = "\x1b[0m" + moveCursor(caixa.x, caixa.y) + "┌" + topo +
                  traco.substr(std::string("─").size()) + "┐";
  for (int i = 0; i < caixa.visiveis; ++i) {
    const int e = primeira + i;
    const std::string texto = e < n ? menu.entradas[static_cast<std::size_t>(e)] : "";
    s += moveCursor(caixa.x, caixa.y + 1 + i) + "│";
    const std::string celula = " " + ajustaLargura(texto, caixa.larguraTexto) + " ";
    s += e == escolhida ? "\x1b[7m" + celula + "\x1b[0m" : celula;
    s += "│";
  }
  s += moveCursor(caixa.x, caixa.y + caixa.altura - 1) + "└" + base +
       traco.substr(std::string("─").size()) + "┘";
  return s + moveCursor(caixa.x + 2, caixa.y + 1 + (escolhida - primeira));
}

}  // namespace _zuvo
