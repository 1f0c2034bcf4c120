/*
 * Spells numbers below one million in Brazilian Portuguese, masculine or feminine, and uses the
 * words only where gender changes them: antesDeFeminino compares both spellings and otherwise
 * falls back to digits, and quantasDe puts that before a singular or plural noun.
 */
#include "comum/numeros.h"

namespace comum {

namespace {

// 0 < n < 1000 in words, in the gender asked for.
std::string ate999(int n, bool feminino) {
  static const char* const kUnidades[] = {"",      "um",      "dois",     "três",      "quatro",
                                          "cinco", "seis",    "sete",     "oito",      "nove",
                                          "dez",   "onze",    "doze",     "treze",     "catorze",
                                          "quinze", "dezesseis", "dezessete", "dezoito", "dezenove"};
  static const char* const kDezenas[] = {"", "", "vinte", "trinta", "quarenta", "cinquenta",
                                         "sessenta", "setenta", "oitenta", "noventa"};
  static const char* const kCentenas[] = {"", "cento", "duzent", "trezent", "quatrocent",
                                          "quinhent", "seiscent", "setecent", "oitocent", "novecent"};
  std::string texto;
  auto junta = [&](const std::string& parte) { texto += (texto.empty() ? "" : " e ") + parte; };
  const int c = n / 100, resto = n % 100;
  // Exactly 100 is "cem"; 101 to 199 take "cento", as in "cento e um".
  if (n == 100) return "cem";
  if (c == 1) junta("cento");
  else if (c > 1) junta(std::string(kCentenas[c]) + (feminino ? "as" : "os"));
  auto unidade = [&](int u) -> std::string {
    if (u == 1) return feminino ? "uma" : "um";
    if (u == 2) return feminino ? "duas" : "dois";
    return kUnidades[u];
  };
  if (resto >= 20) {
    junta(kDezenas[resto / 10]);
    if (resto % 10) junta(unidade(resto % 10));
  } else if (resto > 0) {
    junta(unidade(resto));
  }
  return texto;
}

// 0 <= n < 1 000 000 in words.
std::string extenso(long long n, bool feminino) {
  if (n == 0) return "zero";
  const int milhares = static_cast<int>(n / 1000), resto = static_cast<int>(n % 1000);
  std::string texto;
  if (milhares == 1) texto = "mil";
  else if (milhares > 1) texto = ate999(milhares, feminino) + " mil";
  if (resto > 0) {
    // "mil e uma", "mil e duzentas", but "mil duzentas e trinta".
    const bool comE = texto.empty() || resto < 100 || resto % 100 == 0;
    texto += (texto.empty() ? "" : comE ? " e " : " ") + ate999(resto, feminino);
  }
  return texto;
}

}  // namespace

std::string antesDeFeminino(long long n) {
  if (n < 0 || n >= 1000000) return std::to_string(n);
  const std::string feminino = extenso(n, true);
  // 2 gives "duas" but 3 gives "3", since "três" reads the same in both genders.
  return feminino == extenso(n, false) ? std::to_string(n) : feminino;
}

std::string quantasDe(long long n, const std::string& singular, const std::string& plural) {
  return antesDeFeminino(n) + " " + (n == 1 ? singular : plural);
}

}  // namespace comum
