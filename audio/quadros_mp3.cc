/*
 * Walks an MPEG audio stream to count its frames and check that it holds together. After skipping
 * leading ID3v2 tags, it reads each 4-byte header, takes the frame length from it and jumps to the
 * next, requiring version, layer and rate to stay those of the first frame. All reads go through
 * Janela, a forward window filled by large preads. The walk ends at the first header that does not
 * fit, which is accepted only after at least one frame with nothing but tags or zeros left.
 * Otherwise ErroDeAudio names the byte. Free-format streams return an empty count at once.
 */
#include "audio/quadros_mp3.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "audio/erros.h"
#include "comum/erro_sistema.h"

using comum::Falha;
using comum::TipoDeFalha;
using comum::erroDeArquivo;

namespace audio {

namespace {

// Every message starts with the file's name.
[[noreturn]] void falha(const std::string& mp3, const std::string& motivo) {
  throw Falha(TipoDeFalha::ErroDeAudio, "O arquivo MP3 " + mp3 + " " + motivo);
}

// Reads a file forward through a window, so the walk costs a few large reads.
class Janela {
 public:
  // The size is taken once, so later growth of the file is not seen.
  Janela(const std::string& caminho, int fd) : caminho_(caminho), fd_(fd) {
    struct stat st{};
    if (fstat(fd_, &st) != 0) throw erroDeArquivo("ler", caminho, errno);
    tamanho_ = st.st_size;
  }
  Janela(const Janela&) = delete;
  Janela& operator=(const Janela&) = delete;

  off_t tamanho() const { return tamanho_; }

  // Bytes [pos, pos+n) of the file, or nullptr when the file is shorter.
  const unsigned char* em(off_t pos, size_t n) {
    if (pos < 0 || pos + static_cast<off_t>(n) > tamanho_) return nullptr;
    // Outside the window, at least 256 KiB are read from pos, capped at the end of the file.
    // Example: em(1000, 4) on a 1 MB file loads bytes 1000 to 263143. A returned pointer stays
    // valid only until the next refill.
    if (pos < inicio_ || pos + static_cast<off_t>(n) > inicio_ + static_cast<off_t>(dados_.size())) {
      size_t quer = std::max(n, kJanela);
      quer = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(quer), tamanho_ - pos));
      dados_.resize(quer);
      size_t lido = 0;
      while (lido < quer) {
        ssize_t r = pread(fd_, dados_.data() + lido, quer - lido, pos + static_cast<off_t>(lido));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) throw erroDeArquivo("ler", caminho_, errno);
        if (r == 0) break;
        lido += static_cast<size_t>(r);
      }
      dados_.resize(lido);
      inicio_ = pos;
      // The file held fewer bytes than its size promised.
      if (lido < n) return nullptr;
    }
    return dados_.data() + (pos - inicio_);
  }

 private:
  static constexpr size_t kJanela = 1 << 18;
  std::string caminho_;
  int fd_ = -1;
  off_t tamanho_ = 0;
  off_t inicio_ = 0;
  std::vector<unsigned char> dados_;
};

struct Quadro {
  int versao;   // 3 = MPEG-1, 2 = MPEG-2, 0 = MPEG-2.5 (the header's own code)
  int camada;   // 1, 2 or 3
  int taxa;     // samples per second
  long bytes;   // whole frame, header included; 0 for free format
};

// Bit rates in kbit/s by [row][index]; rows: MPEG-1 layers I, II, III, then
// MPEG-2/2.5 layer I, then MPEG-2/2.5 layers II and III.
constexpr int kTaxasBits[5][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, -1},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, -1},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, -1},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1},
};
constexpr int kTaxasMpeg1[3] = {44100, 48000, 32000};

bool leCabecalho(const unsigned char* b, Quadro& q) {
  // Big-endian header: 11 sync bits, then version, layer, bit-rate index, rate index and padding
  // bit.
  uint32_t h = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  if ((h >> 21) != 0x7FF) return false;
  int versao = (h >> 19) & 3;
  int codigoCamada = (h >> 17) & 3;
  int indiceBits = (h >> 12) & 15;
  int indiceTaxa = (h >> 10) & 3;
  int enchimento = (h >> 9) & 1;
  // Rejects the reserved version, the reserved layer code, bit-rate index 15 and rate index 3.
  if (versao == 1 || codigoCamada == 0 || indiceBits == 15 || indiceTaxa == 3) return false;
  q.versao = versao;
  q.camada = 4 - codigoCamada;
  // Rate index 0 gives 44100 for MPEG-1, 22050 for MPEG-2 and 11025 for MPEG-2.5.
  q.taxa = kTaxasMpeg1[indiceTaxa] / (versao == 3 ? 1 : versao == 2 ? 2 : 4);
  int linha = versao == 3 ? q.camada - 1 : (q.camada == 1 ? 3 : 4);
  long bits = kTaxasBits[linha][indiceBits] * 1000L;
  // Index 0 is free format, so no length can be computed.
  if (bits == 0) {
    q.bytes = 0;
  } else if (q.camada == 1) {
    q.bytes = (12 * bits / q.taxa + enchimento) * 4;
  } else if (q.camada == 3 && versao != 3) {
    q.bytes = 72 * bits / q.taxa + enchimento;
  } else {
    q.bytes = 144 * bits / q.taxa + enchimento;
  }
  return true;
}

// Size of an ID3v2 tag starting at `b`, or 0 when there is none.
off_t tamanhoId3v2(const unsigned char* b) {
  if (std::memcmp(b, "ID3", 3) != 0) return 0;
  // Each size byte carries 7 bits, so a set high bit means this is no tag. Example: size bytes 0,
  // 0, 2, 1 give a body of 257 and a tag of 267, or 277 when the footer flag 0x10 is set.
  if ((b[6] | b[7] | b[8] | b[9]) & 0x80) return 0;
  off_t corpo = (off_t{b[6]} << 21) | (off_t{b[7]} << 14) | (off_t{b[8]} << 7) | b[9];
  return 10 + corpo + ((b[5] & 0x10) ? 10 : 0);
}

// Whether what follows the last whole frame is only tags or zero padding.
bool finalAceitavel(Janela& j, off_t pos) {
  off_t resto = j.tamanho() - pos;
  if (resto <= 0) return true;
  // 11 bytes are enough to hold the longest marker, LYRICSBEGIN; a shorter tail reads fewer.
  const unsigned char* b = j.em(pos, static_cast<size_t>(std::min<off_t>(resto, 11)));
  if (!b) return false;
  auto comeca = [&](const char* marca) {
    size_t n = std::strlen(marca);
    return static_cast<off_t>(n) <= resto && std::memcmp(b, marca, n) == 0;
  };
  if (comeca("TAG") || comeca("APETAGEX") || comeca("LYRICSBEGIN") || comeca("ID3")) return true;
  // Without a marker, every remaining byte must be zero, checked 4 KiB at a time.
  for (off_t p = pos; p < j.tamanho(); p += 4096) {
    size_t n = static_cast<size_t>(std::min<off_t>(4096, j.tamanho() - p));
    const unsigned char* z = j.em(p, n);
    if (!z) return false;
    for (size_t i = 0; i < n; ++i)
      if (z[i] != 0) return false;
  }
  return true;
}

// Where the audio starts: past any ID3v2 tags.
off_t depoisDasEtiquetas(Janela& j) {
  off_t pos = 0;
  // Consecutive ID3v2 tags are skipped one after another.
  while (const unsigned char* b = j.em(pos, 10)) {
    off_t tag = tamanhoId3v2(b);
    if (tag == 0) break;
    pos += tag;
  }
  return pos;
}

int amostrasPorQuadro(const Quadro& q) {
  if (q.camada == 1) return 384;
  if (q.camada == 3 && q.versao != 3) return 576;
  return 1152;
}

}  // namespace

// Checks only the first header after the tags.
bool pareceMpeg(const std::string& mp3, int fd) {
  Janela j(mp3, fd);
  Quadro q{};
  const unsigned char* b = j.em(depoisDasEtiquetas(j), 4);
  return b && leCabecalho(b, q);
}

ContagemMp3 verificaQuadrosMp3(const std::string& mp3, int fd, Aviso& aviso) {
  Janela j(mp3, fd);
  if (j.tamanho() == 0) falha(mp3, "está vazio.");

  off_t pos = depoisDasEtiquetas(j);

  Quadro primeiro{};
  const unsigned char* b = j.em(pos, 4);
  if (!b || !leCabecalho(b, primeiro))
    falha(mp3, "não contém áudio MPEG (nenhum quadro no byte " + std::to_string(pos) + ").");
  // Free-format streams carry no frame length in their headers; the
  // decoder's own checks are all there is for them.
  if (primeiro.bytes == 0) return {};

  long long quadros = 0;
  for (;;) {
    Quadro q{};
    b = j.em(pos, 4);
    // A header that is unreadable, changes version, layer or rate, or is free format ends the
    // walk.
    if (!b || !leCabecalho(b, q) || q.versao != primeiro.versao || q.camada != primeiro.camada ||
        q.taxa != primeiro.taxa || q.bytes == 0) {
      if (quadros > 0 && finalAceitavel(j, pos)) return {quadros, amostrasPorQuadro(primeiro)};
      falha(mp3, "está danificado: o fluxo de áudio se perde no byte " + std::to_string(pos) +
                     " de " + std::to_string(j.tamanho()) + ".");
    }
    // A frame running past the end of the file means the file is incomplete, not damaged.
    if (pos + q.bytes > j.tamanho())
      falha(mp3, "está incompleto: o último quadro começa no byte " + std::to_string(pos) +
                     " e precisa de " + std::to_string(q.bytes) + " bytes, mas o arquivo tem " +
                     std::to_string(j.tamanho()) + ".");
    pos += q.bytes;
    ++quadros;
    // Called once for each whole frame counted.
    aviso();
  }
}

}  // namespace audio
