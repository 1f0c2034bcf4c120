// Lengths of time as they are said to the user.
#include "comum/duracao.h"
#include "comum/numeros.h"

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

// A voice reads digits in the masculine: before a feminine noun, the
// numbers whose gender shows are written in words, the rest stay digits.
TEST(Numeros, AntesDeUmNomeFemininoOGeneroSeOuve) {
  const std::pair<long long, const char*> casos[] = {
      {1, "uma"},         {2, "duas"},          {3, "3"},
      {0, "0"},           {11, "11"},           {12, "12"},
      {21, "vinte e uma"}, {32, "trinta e duas"}, {40, "40"},
      {100, "100"},       {101, "cento e uma"}, {200, "duzentas"},
      {999, "novecentas e noventa e nove"},     {1000, "1000"},
      {1001, "mil e uma"}, {1230, "mil duzentas e trinta"},
      {2000, "duas mil"}, {1000000, "1000000"}, {-1, "-1"},
  };
  for (auto [n, texto] : casos) EXPECT_EQ(comum::antesDeFeminino(n), texto) << n;
  EXPECT_EQ(comum::quantasDe(1, "tentativa", "tentativas"), "uma tentativa");
  EXPECT_EQ(comum::quantasDe(2, "parte", "partes"), "duas partes");
  EXPECT_EQ(comum::quantasDe(5, "tentativa", "tentativas"), "5 tentativas");
}

}  // namespace
