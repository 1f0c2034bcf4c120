/*
 * Parses a JSON Duration string into exact nanoseconds with integer arithmetic only.
 */
#include "reconhecimento/duracao_json.h"

namespace duracao_json {

std::optional<long long> nanossegundos(const std::string& texto) {
  // By hand: strtod follows the locale's decimal comma.
  if (texto.size() < 2 || texto.back() != 's') return std::nullopt;
  const std::string numero = texto.substr(0, texto.size() - 1);
  const std::size_t ponto = numero.find('.');
  const std::string inteira = numero.substr(0, ponto);
  const std::string fracao = ponto == std::string::npos ? "" : numero.substr(ponto + 1);
  auto digitos = [](const std::string& s) { return s.find_first_not_of("0123456789") == std::string::npos; };
  // Either side may be empty (".5s", "5.s") but not both; nine digits per side keep the product
  // within long long.
  if ((inteira.empty() && fracao.empty()) || inteira.size() > 9 || fracao.size() > 9 || !digitos(inteira) ||
      !digitos(fracao))
    return std::nullopt;
  long long ns = inteira.empty() ? 0 : std::stoll(inteira) * 1000000000;
  // The fraction is right-padded to nine digits: "1.3s" gives 1000000000 + 300000000 = 1300000000.
  if (!fracao.empty()) ns += std::stoll((fracao + "00000000").substr(0, 9));
  return ns;
}

}  // namespace duracao_json
