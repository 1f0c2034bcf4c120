#include "audio/leitor.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace audio {

namespace {

[[noreturn]] void falha(const std::string& mensagem) { throw Falha("ErroDeAudio", mensagem); }

}  // namespace

struct Leitor::Impl {
  std::string caminho;
  SF_INFO info{};
  SNDFILE* arquivo = nullptr;

  ~Impl() {
    if (arquivo) sf_close(arquivo);
  }

  void verifica(sf_count_t pedido, sf_count_t lido) {
    if (lido < pedido && sf_error(arquivo) != SF_ERR_NO_ERROR)
      falha("Erro ao ler o arquivo de áudio " + caminho + ": " + sf_strerror(arquivo));
  }
};

Leitor::Leitor(const std::string& caminho) : impl_(std::make_unique<Impl>()) {
  impl_->caminho = caminho;
  impl_->arquivo = sf_open(caminho.c_str(), SFM_READ, &impl_->info);
  if (!impl_->arquivo) {
    struct stat st{};
    if (stat(caminho.c_str(), &st) != 0)
      falha("Não foi possível abrir o arquivo de áudio " + caminho + ": " + std::strerror(errno));
    if (S_ISREG(st.st_mode) && st.st_size == 0)
      falha("Não foi possível abrir o arquivo de áudio " + caminho + ": o arquivo está vazio.");
    falha("Não foi possível abrir o arquivo de áudio " + caminho + ": " + sf_strerror(nullptr));
  }
  if (impl_->info.samplerate <= 0 || impl_->info.channels <= 0)
    falha("O arquivo de áudio " + caminho + " tem um cabeçalho inválido.");
}

Leitor::~Leitor() = default;

int Leitor::taxa() const { return impl_->info.samplerate; }
int Leitor::canais() const { return impl_->info.channels; }
long long Leitor::quadros() const { return impl_->info.frames; }

std::size_t Leitor::le(float* destino, std::size_t n) {
  auto pedido = static_cast<sf_count_t>(n);
  sf_count_t lido = sf_readf_float(impl_->arquivo, destino, pedido);
  impl_->verifica(pedido, lido);
  return static_cast<std::size_t>(lido);
}

std::size_t Leitor::le(int16_t* destino, std::size_t n) {
  auto pedido = static_cast<sf_count_t>(n);
  sf_count_t lido = sf_readf_short(impl_->arquivo, destino, pedido);
  impl_->verifica(pedido, lido);
  return static_cast<std::size_t>(lido);
}

void Leitor::pula(long long n) {
  if (n <= 0) return;
  if (sf_seek(impl_->arquivo, static_cast<sf_count_t>(n), SEEK_CUR) < 0)
    falha("Não foi possível posicionar a leitura de " + impl_->caminho + ": " +
          sf_strerror(impl_->arquivo));
}

}  // namespace audio
