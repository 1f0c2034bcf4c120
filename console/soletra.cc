/*
 * Splits UTF-8 text into user-perceived characters and turns them into what spelling says.
 * caracteresParaSoletrar groups code points by utf8proc's grapheme rules. nomeDoCaractere maps a
 * single code point through a fixed Portuguese name table, and nomesParaSoletrar and falaDeNome
 * build on both. Separately, caminhoDoPrograma fills a static list of paths that
 * semCaminhosDoPrograma cuts out of text before it is spoken.
 */
#include "console/soletra.h"

#include <utf8proc.h>

#include <map>

#include "comum/utf8.h"

namespace _zuvo {

namespace {

// Built once, on first use. Several code points share a name: '"', U+00AB and U+201C all say
// "aspas".
const std::map<utf8proc_int32_t, std::string>& nomes() {
  static const std::map<utf8proc_int32_t, std::string> n = {
      {' ', "espaço"},
      {'\t', "tabulação"},
      {'\n', "nova linha"},
      {'.', "ponto"},
      {',', "vírgula"},
      {';', "ponto e vírgula"},
      {':', "dois pontos"},
      {'!', "exclamação"},
      {'?', "interrogação"},
      {'-', "hífen"},
      {'_', "sublinhado"},
      {'\'', "apóstrofo"},
      {'"', "aspas"},
      {'(', "abre parênteses"},
      {')', "fecha parênteses"},
      {'[', "abre colchetes"},
      {']', "fecha colchetes"},
      {'{', "abre chaves"},
      {'}', "fecha chaves"},
      {'<', "menor que"},
      {'>', "maior que"},
      {'/', "barra"},
      {'\\', "barra invertida"},
      {'|', "barra vertical"},
      {'@', "arroba"},
      {'#', "cerquilha"},
      {'$', "cifrão"},
      {'%', "por cento"},
      {'&', "e comercial"},
      {'*', "asterisco"},
      {'+', "mais"},
      {'=', "igual"},
      {'~', "til"},
      {'^', "circunflexo"},
      {'`', "crase"},
      {0x00A0, "espaço"},
      {0x00AB, "aspas"},
      {0x00BB, "aspas"},
      {0x2013, "travessão"},
      {0x2014, "travessão"},
      {0x2018, "apóstrofo"},
      {0x2019, "apóstrofo"},
      {0x201C, "aspas"},
      {0x201D, "aspas"},
      {0x2026, "reticências"},
      {0x00BA, "ordinal masculino"},
      {0x00AA, "ordinal feminino"},
      {0x00B0, "grau"},
      {0x20AC, "euro"},
  };
  return n;
}

}  // namespace

std::vector<std::string> caracteresParaSoletrar(const std::string& texto) {
  std::vector<std::string> saida;
  // anterior is the previous kept code point (-1 for none) and estado is utf8proc's break state;
  // both carry across callbacks.
  utf8proc_int32_t anterior = -1;
  utf8proc_int32_t estado = 0;
  comum::paraCadaCaractere(texto, [&](utf8proc_int32_t cp, std::string_view ch) {
    // A broken byte is skipped rather than spelled as garbage.
    if (cp < 0 || cp == '\r') {
      // Resetting both makes the next character start a new entry, so nothing joins across a
      // dropped byte or carriage return.
      anterior = -1;
      estado = 0;
      return;
    }
    // When utf8proc finds no break between anterior and cp, the two join: "e" followed by U+0301
    // becomes the single entry "é".
    bool junta = anterior >= 0 && !saida.empty() &&
                 !utf8proc_grapheme_break_stateful(anterior, cp, &estado);
    anterior = cp;
    if (junta) saida.back() += ch;
    else saida.emplace_back(ch);
  });
  return saida;
}

std::string nomeDoCaractere(const std::string& caractere) {
  utf8proc_int32_t cp = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(caractere.data()),
                                  static_cast<utf8proc_ssize_t>(caractere.size()), &cp);
  // A character with accents on it is no punctuation.
  if (n <= 0 || static_cast<std::size_t>(n) != caractere.size()) return caractere;
  auto it = nomes().find(cp);
  return it != nomes().end() ? it->second : caractere;
}

std::vector<std::string> nomesParaSoletrar(const std::string& texto) {
  std::vector<std::string> saida;
  for (const std::string& c : caracteresParaSoletrar(texto)) saida.push_back(nomeDoCaractere(c));
  return saida;
}

std::string falaDeNome(const std::string& nome) {
  std::string fala;
  // separa adds one space only when fala does not already end in one, so gaps never double. For
  // "~/.config" this builds "til ", "barra ", "ponto ", then "config", and the final trim gives
  // "til barra ponto config".
  auto separa = [&fala] {
    if (!fala.empty() && fala.back() != ' ') fala += ' ';
  };
  for (const std::string& c : caracteresParaSoletrar(nome)) {
    utf8proc_int32_t cp = -1;
    utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(c.data()), static_cast<utf8proc_ssize_t>(c.size()), &cp);
    // The cluster is judged by its first code point; Lu..Lo are utf8proc's letter categories and
    // Nd..No its number ones.
    const utf8proc_category_t cat = cp < 0 ? UTF8PROC_CATEGORY_CN : utf8proc_category(cp);
    const bool letraOuDigito = (cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO) ||
                               (cat >= UTF8PROC_CATEGORY_ND && cat <= UTF8PROC_CATEGORY_NO);
    if (cp == ' ') {
      separa();
    } else if (letraOuDigito) {
      fala += c;
    } else {
      separa();
      fala += nomeDoCaractere(c);
      fala += ' ';
    }
  }
  while (!fala.empty() && fala.back() == ' ') fala.pop_back();
  return fala;
}

namespace {
std::vector<std::string>& caminhosDoPrograma() {
  static std::vector<std::string> c;
  return c;
}
}  // namespace

void caminhoDoPrograma(const std::string& caminho) {
  // An empty path is ignored, because it would match every " ("; duplicates are kept.
  if (!caminho.empty()) caminhosDoPrograma().push_back(caminho);
}

std::string semCaminhosDoPrograma(const std::string& texto) {
  std::string dito = texto;
  for (const std::string& caminho : caminhosDoPrograma()) {
    // A match needs " (" plus the path, followed by ")" or by "/" and some later ")". With path
    // "/x", "a (/x/y) b" becomes "a b", while " (/xy)" stays.
    for (std::size_t de = 0; (de = dito.find(" (" + caminho, de)) != std::string::npos;) {
      const std::size_t depois = de + 2 + caminho.size();
      std::size_t fim = std::string::npos;
      if (depois < dito.size() && dito[depois] == ')') fim = depois;
      else if (depois < dito.size() && dito[depois] == '/') fim = dito.find(')', depois);
      if (fim == std::string::npos) {
        ++de;
        continue;
      }
      // de is not advanced, so text the erase shifts into place is searched again.
      dito.erase(de, fim + 1 - de);
    }
  }
  return dito;
}

}  // namespace _zuvo
