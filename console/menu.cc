/*
 * Works out a pop-up menu without a terminal: it folds text to compare initials, decides how each
 * entry is said, sizes and places the box inside the screen, keeps the chosen entry in view and
 * builds the bytes that draw it. The console calls posicionaMenu once per menu, then
 * primeiraVisivel and desenhaMenu for each move, handing back the first visible entry it got last
 * time.
 */
#include "console/menu.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <utf8proc.h>

#include "comum/utf8.h"
#include "console/tela.h"

namespace _zuvo {

namespace {

// The text in one letter case and, when `semAcentos`, without accents;
// broken UTF-8 as it is.
std::string dobra(std::string_view texto, bool semAcentos) {
  // Case is always folded. With semAcentos the text is decomposed and its marks are dropped, so
  // "É" becomes "e"; without it the text is composed, so precomposed and combining forms fold
  // alike.
  return comum::mapeia(texto,
                       UTF8PROC_CASEFOLD | (semAcentos ? UTF8PROC_DECOMPOSE | UTF8PROC_STRIPMARK : UTF8PROC_COMPOSE));
}

// The first character, folded as a letter typed to jump is.
std::string inicial(const std::string& texto) {
  std::string primeiro;
  comum::paraCadaCaractere(texto, [&](utf8proc_int32_t, std::string_view bytes) {
    if (primeiro.empty()) primeiro = bytes;
  });
  // Folding can turn one character into several (casefolding "ß" gives "ss"), so only the first
  // character of the folded result is kept.
  const std::string d = dobra(primeiro, true);
  std::string so;
  comum::paraCadaCaractere(d, [&](utf8proc_int32_t, std::string_view bytes) {
    if (so.empty()) so = bytes;
  });
  return so;
}

// "aula.mp3" gives {"aula", "mp3"}; a name without a short extension, {nome, ""}.
std::pair<std::string, std::string> separaExtensao(const std::string& nome) {
  const std::size_t ponto = nome.rfind('.');
  // A leading dot (".bashrc"), a trailing dot or more than five bytes after the dot leaves the
  // name whole; "notas.backup1" has seven, so it has no extension.
  if (ponto == std::string::npos || ponto == 0 || ponto + 1 == nome.size() || nome.size() - ponto - 1 > 5)
    return {nome, ""};
  const std::string extensao = nome.substr(ponto + 1);
  const bool curta = std::all_of(extensao.begin(), extensao.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
  return curta ? std::pair{nome.substr(0, ponto), extensao} : std::pair{nome, std::string()};
}

}  // namespace

std::string anuncioDoMenu(int n) {
  return "Lista com " + std::to_string(n) + (n == 1 ? " item." : " itens.") +
         " Use as setas e Enter, ou Esc para voltar.";
}

std::vector<std::string> falasDoMenu(const Menu& menu) {
  const std::size_t n = menu.entradas.size();
  auto ehNome = [&](std::size_t i) { return i < menu.nomes.size() && menu.nomes[i]; };
  // How many names share each stem (as it sounds: in any case).
  std::map<std::string, int> porRadical;
  std::vector<std::pair<std::string, std::string>> partes(n);
  std::vector<std::string> chaves(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Folders and plain entries are not counted. Stems are folded in case only, so "Aula.mp3" and
    // "aula.wav" share a stem and both say their extension.
    if (!ehNome(i) || menu.entradas[i].ends_with('/')) continue;
    partes[i] = separaExtensao(menu.entradas[i]);
    chaves[i] = dobra(partes[i].first, false);
    ++porRadical[chaves[i]];
  }
  std::vector<std::string> falas;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& e = menu.entradas[i];
    if (!ehNome(i)) {
      falas.push_back(e);
    } else if (e.ends_with('/')) {
      falas.push_back(e.substr(0, e.size() - 1) + ", pasta");
    } else {
      const auto& [radical, extensao] = partes[i];
      const bool dizExtensao = !extensao.empty() && porRadical[chaves[i]] > 1;
      falas.push_back(dizExtensao ? radical + " ponto " + extensao : radical);
    }
  }
  return falas;
}

int entradaComInicial(const Menu& menu, int atual, const std::string& tecla) {
  const std::string procurada = inicial(tecla);
  if (procurada.empty()) return -1;
  const int n = static_cast<int>(menu.entradas.size());
  // k runs from 1 to n, so the search starts after atual and ends on atual itself. With no entries
  // the loop never runs, so there is no modulo by zero.
  for (int k = 1; k <= n; ++k) {
    const int i = (atual + k) % n;
    if (inicial(menu.entradas[static_cast<std::size_t>(i)]) == procurada) return i;
  }
  return -1;
}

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
  // usada never passes largura, so the padding is never negative; a character that would overflow
  // ends the text there.
  return saida + std::string(static_cast<std::size_t>(largura - usada), ' ');
}

Caixa posicionaMenu(const Menu& menu, int colunas, int linhas) {
  Caixa c;
  int maior = 1;
  for (const auto& e : menu.entradas) maior = std::max(maior, larguraDe(e));
  // For 80 columns and an entry 100 columns wide, the text gets 76 columns and the box is 80 wide.
  c.larguraTexto = std::max(1, std::min(maior, colunas - 4));
  c.largura = c.larguraTexto + 4;  // borders and one space each side
  const int n = static_cast<int>(menu.entradas.size());
  c.visiveis = std::max(1, std::min(n, linhas - 2));
  c.altura = c.visiveis + 2;
  // A corner asked for too far right or down is pulled back; on a screen narrower than the box,
  // the box starts at 0.
  c.x = std::clamp(menu.coluna - 1, 0, std::max(0, colunas - c.largura));
  c.y = std::clamp(menu.linha - 1, 0, std::max(0, linhas - c.altura));
  return c;
}

int primeiraVisivel(const Caixa& caixa, int escolhida, int primeiraAtual) {
  if (escolhida < primeiraAtual) return escolhida;
  // The list scrolls only as far as needed: with visiveis 5 and escolhida 7, the first visible
  // entry becomes 3.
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
  // The arrow takes the place of the first dash, so the border stays larguraTexto + 2 columns
  // wide; substr skips one dash's UTF-8 bytes.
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
