#include "reconhecimento/corte_silencio.h"

#include <algorithm>

namespace corte_silencio {

Regra regraPara(int taxa) {
  auto t = static_cast<std::size_t>(taxa);
  return Regra{55 * t, 10 * t, t / 10};
}

namespace {

// The start of the quietest window in [de, ate - janela].
std::size_t maisQuieta(const int16_t* a, std::size_t de, std::size_t ate, std::size_t janela) {
  // Exact integer energy, so equal silences tie and the tie rule holds.
  unsigned long long energia = 0;
  for (std::size_t i = de; i < de + janela; ++i)
    energia += static_cast<unsigned long long>(static_cast<long long>(a[i]) * a[i]);
  unsigned long long menor = energia;
  std::size_t melhor = de;
  for (std::size_t inicio = de + 1; inicio + janela <= ate; ++inicio) {
    long long sai = a[inicio - 1], entra = a[inicio + janela - 1];
    energia = energia - static_cast<unsigned long long>(sai * sai) +
              static_cast<unsigned long long>(entra * entra);
    if (energia <= menor) {
      menor = energia;
      melhor = inicio;
    }
  }
  return melhor;
}

}  // namespace

std::vector<std::size_t> limites(const int16_t* amostras, std::size_t n, const Regra& regra) {
  std::vector<std::size_t> corte{0};
  std::size_t janela = std::max<std::size_t>(1, std::min(regra.janela, regra.maximo));
  std::size_t busca = std::clamp(regra.busca, janela, regra.maximo);
  std::size_t inicio = 0;
  while (n - inicio > regra.maximo) {
    std::size_t limite = inicio + regra.maximo;
    std::size_t de = limite - busca;
    std::size_t c = maisQuieta(amostras, de, limite, janela) + janela / 2;
    if (c <= inicio) c = limite;  // cannot happen with sane rules; never loop forever
    corte.push_back(c);
    inicio = c;
  }
  corte.push_back(n);
  return corte;
}

}  // namespace corte_silencio
