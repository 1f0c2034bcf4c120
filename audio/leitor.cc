/*
 * Each call is forwarded to the Fonte that Leitor owns, opened through abreFonte or handed in.
 * pula drops zero and negative counts, so only forward moves reach the Fonte.
 */
#include "audio/leitor.h"

#include "audio/fonte.h"

namespace audio {

Leitor::Leitor(const std::string& caminho) : fonte_(abreFonte(caminho)) {}
Leitor::Leitor(std::unique_ptr<Fonte> fonte) : fonte_(std::move(fonte)) {}
Leitor::~Leitor() = default;

int Leitor::taxa() const { return fonte_->taxa(); }
int Leitor::canais() const { return fonte_->canais(); }
long long Leitor::quadros() const { return fonte_->quadros(); }

std::size_t Leitor::le(float* destino, std::size_t n) { return fonte_->le(destino, n); }
std::size_t Leitor::le(int16_t* destino, std::size_t n) { return fonte_->le(destino, n); }

void Leitor::pula(long long n) {
  if (n > 0) fonte_->pula(n);
}

}  // namespace audio
