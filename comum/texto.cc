/*
 * Trims the given blank characters from both ends of a text and returns what remains as a new
 * string.
 */
#include "comum/texto.h"

namespace comum {

std::string apara(std::string_view texto, std::string_view brancos) {
  const auto inicio = texto.find_first_not_of(brancos);
  if (inicio == std::string_view::npos) return "";
  // find_last_not_of cannot miss here, because inicio already found a byte outside brancos.
  return std::string(texto.substr(inicio, texto.find_last_not_of(brancos) - inicio + 1));
}

}  // namespace comum
