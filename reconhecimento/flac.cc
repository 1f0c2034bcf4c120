#include "reconhecimento/flac.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <new>

using comum::Falha;
using comum::TipoDeFalha;

namespace flac {

namespace {

// A growable byte buffer that libsndfile writes into as if it were a file;
// the FLAC writer seeks back to fill in its header at the end.
struct ArquivoNaMemoria {
  std::string bytes;
  sf_count_t posicao = 0;
  bool semMemoria = false;
};

sf_count_t tamanho(void* d) { return static_cast<sf_count_t>(static_cast<ArquivoNaMemoria*>(d)->bytes.size()); }

sf_count_t posiciona(sf_count_t deslocamento, int origem, void* d) {
  auto* m = static_cast<ArquivoNaMemoria*>(d);
  sf_count_t base = origem == SEEK_SET ? 0 : origem == SEEK_CUR ? m->posicao : tamanho(d);
  if (base + deslocamento < 0) return -1;
  m->posicao = base + deslocamento;
  return m->posicao;
}

sf_count_t le(void* destino, sf_count_t n, void* d) {
  auto* m = static_cast<ArquivoNaMemoria*>(d);
  sf_count_t k = std::clamp<sf_count_t>(tamanho(d) - m->posicao, 0, n);
  if (k > 0) std::memcpy(destino, m->bytes.data() + m->posicao, static_cast<std::size_t>(k));
  m->posicao += k;
  return k;
}

sf_count_t escreve(const void* origem, sf_count_t n, void* d) {
  auto* m = static_cast<ArquivoNaMemoria*>(d);
  auto fim = static_cast<std::size_t>(m->posicao + n);
  // No exception may cross libsndfile's C frames: a short write is its way to fail.
  try {
    if (fim > m->bytes.size()) m->bytes.resize(fim);
  } catch (const std::bad_alloc&) {
    m->semMemoria = true;
    return 0;
  }
  std::memcpy(m->bytes.data() + m->posicao, origem, static_cast<std::size_t>(n));
  m->posicao += n;
  return n;
}

sf_count_t onde(void* d) { return static_cast<ArquivoNaMemoria*>(d)->posicao; }

}  // namespace

std::string codifica(const int16_t* amostras, std::size_t n, int taxa) {
  SF_VIRTUAL_IO io{tamanho, posiciona, le, escreve, onde};
  ArquivoNaMemoria memoria;
  SF_INFO info{};
  info.samplerate = taxa;
  info.channels = 1;
  info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, &memoria);
  if (!f) throw Falha(TipoDeFalha::ErroDeAudio, std::string("Não foi possível codificar o áudio em FLAC: ") +
                                         sf_strerror(nullptr));
  sf_count_t escritos = sf_write_short(f, amostras, static_cast<sf_count_t>(n));
  std::string erro = sf_strerror(f);
  sf_close(f);
  if (memoria.semMemoria) erro = "faltou memória.";
  if (escritos != static_cast<sf_count_t>(n) || memoria.semMemoria)
    throw Falha(TipoDeFalha::ErroDeAudio, "Não foi possível codificar o áudio em FLAC: " + erro);
  // The buffer grew by doubling; the stream is kept while its piece is tried.
  memoria.bytes.shrink_to_fit();
  return std::move(memoria.bytes);
}

}  // namespace flac
