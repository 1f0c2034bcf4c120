// The sound sinks against a real PulseAudio server of the test's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "console/saida_som.h"
#include "console/sons.h"
#include "console/voz_espeak.h"
#include "support/pulseaudio.h"

namespace {

double energia(const std::vector<int16_t>& v) {
  double e = 0;
  for (int16_t s : v) e += static_cast<double>(s) * s;
  return e;
}

// The click that follows "Conversão concluída" reaches the server whole,
// though the stream has just drained.
TEST(SaidaPulse, CliqueDepoisDaFalaChegaInteiro) {
  teste::ServidorPulseAudio servidor;
  ::setenv("PULSE_SERVER", servidor.endereco().c_str(), 1);
  auto saida = _zuvo::abreSaidaPulse(22050);
  ::unsetenv("PULSE_SERVER");
  ASSERT_TRUE(saida);
  _zuvo::VozEspeakNg voz({}, std::move(saida));
  ASSERT_EQ(voz.taxa(), 22050);
  ASSERT_TRUE(voz.fala("Conversão concluída"));

  servidor.comecaAGravar(voz.taxa());
  voz.clique();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::vector<int16_t> ouvido = servidor.terminaDeGravar();

  const double original = energia(_zuvo::amostrasDoClique(voz.taxa()));
  // Two resamplings on the way (to the sink's rate and back) soften it a
  // little; a start cut off loses most of it.
  EXPECT_GT(energia(ouvido), original * 0.7) << ouvido.size() << " samples recorded";
  EXPECT_LT(energia(ouvido), original * 1.3);
}

}  // namespace
