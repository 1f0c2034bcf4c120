/*
 * Hours go through quantasDe, so 1 and 2 read as "uma" and "duas"; minutes and seconds stay in
 * digits, each singular or plural.
 */
#include "comum/duracao.h"

#include <vector>

#include "comum/numeros.h"

namespace comum {

std::string porExtenso(long long segundos) {
  if (segundos < 0) segundos = 0;
  const long long horas = segundos / 3600, minutos = segundos % 3600 / 60, resto = segundos % 60;
  auto conta = [](long long n, const char* um, const char* varios) {
    return std::to_string(n) + (n == 1 ? um : varios);
  };
  std::vector<std::string> partes;
  if (horas > 0) partes.push_back(quantasDe(horas, "hora", "horas"));
  if (minutos > 0) partes.push_back(conta(minutos, " minuto", " minutos"));
  // Seconds appear when nonzero or when nothing else did: 3600 gives "uma hora", 0 gives "0
  // segundos".
  if (resto > 0 || partes.empty()) partes.push_back(conta(resto, " segundo", " segundos"));
  std::string texto = partes[0];
  for (std::size_t i = 1; i < partes.size(); ++i)
    texto += (i + 1 == partes.size() ? " e " : ", ") + partes[i];
  return texto;
}

}  // namespace comum
