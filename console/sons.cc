#include "console/sons.h"

#include <algorithm>
#include <cmath>

namespace _zuvo {

namespace {

std::vector<int16_t> tomAmortecido(int taxa, int ms, double amplitude, double hz, double queda) {
  const int n = taxa * ms / 1000;
  std::vector<int16_t> v(static_cast<std::size_t>(n));
  const double pi = std::acos(-1.0);
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / taxa;
    v[static_cast<std::size_t>(i)] =
        static_cast<int16_t>(amplitude * std::exp(-t * queda) * std::sin(2 * pi * hz * t));
  }
  return v;
}

}  // namespace

// Short and sharp enough to read as a click, without the harshness of a raw
// square edge.
std::vector<int16_t> amostrasDoClique(int taxa, double escala) {
  return tomAmortecido(taxa, 6, std::min(20000.0 * escala, 32000.0), 2000.0, 900.0);
}

std::vector<int16_t> amostrasDoTique(int taxa, double escala) {
  return tomAmortecido(taxa, 4, std::min(5000.0 * escala, 32000.0), 900.0, 1200.0);
}

double escalaDoVolume(const std::optional<int>& volume) {
  return volume ? std::clamp(*volume, 0, 100) / 50.0 : 1.0;
}

SonsCurtos::SonsCurtos(double escala)
    : clique_(amostrasDoClique(kTaxa, escala)), tique_(amostrasDoTique(kTaxa, escala)) {}

void SonsCurtos::clique() { toca(clique_); }
void SonsCurtos::tique() { toca(tique_); }

void SonsCurtos::toca(const std::vector<int16_t>& som) {
  // Opened late: a run that never clicks never holds a sound stream.
  if (!saida_) saida_ = abreSaidaDeSom(kTaxa);
  if (saida_->muda()) return;
  saida_->toca(som.data(), som.size());
  saida_->esvazia();
}

}  // namespace _zuvo
