// Lengths of time as they are said to the user.
#include "comum/duracao.h"

#include <gtest/gtest.h>

namespace {

TEST(Duracao, PorExtensoComoSeOuve) {
  const std::pair<long long, const char*> casos[] = {
      {3725, "uma hora, 2 minutos e 5 segundos"},
      {7200, "duas horas"},
      {195, "3 minutos e 15 segundos"},
      {45, "45 segundos"},
      {60, "1 minuto"},
      {1, "1 segundo"},
      {0, "0 segundos"},
      {-5, "0 segundos"},
      {3600, "uma hora"},
      {3601, "uma hora e 1 segundo"},
      {5700, "uma hora e 35 minutos"},
      {7261, "duas horas, 1 minuto e 1 segundo"},
      {10800 + 120, "3 horas e 2 minutos"},
      {36000 + 59, "10 horas e 59 segundos"},
      {121, "2 minutos e 1 segundo"},
  };
  for (auto [segundos, texto] : casos) EXPECT_EQ(comum::porExtenso(segundos), texto) << segundos;
}

}  // namespace
