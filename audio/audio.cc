/*
 * Implements the toolkit's public calls on top of the Fonte back-ends and a direct libmpg123
 * decoder. Measuring, cutting and converting all stream fixed blocks of kBloco frames from a Fonte
 * into a SaidaWav, with the sample type picked from the source's WAV format so samples pass
 * through unchanged. A Cortador keeps one open Fonte and a frame position that corta, trecho and
 * each FonteDoTrecho all advance, so stretches must be requested in forward order. Data that looks
 * like MPEG is first checked frame by frame, then decoded to 16-bit through a buffered reader over
 * the descriptor that is already open.
 */
#include "audio/audio.h"

#include <algorithm>
#include <mpg123.h>
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include "audio/erros.h"
#include "audio/fonte.h"
#include "audio/quadros_mp3.h"
#include "audio/saida_wav.h"
#include "comum/erro_sistema.h"

using comum::erroDeArquivo;

namespace audio {

namespace {

// Frames per block: large writes, yet memory that never depends on length.
constexpr long long kBloco = 65536;

// Used by both cutting and stretch reading whenever the source yields fewer frames than the
// stretch needs; it never returns, because falhaDeAudio throws.
[[noreturn]] void passaDoFim(const Fonte& f, long long inicioMs, long long fimMs) {
  falhaDeAudio("O trecho de " + std::to_string(inicioMs) + " a " + std::to_string(fimMs) +
               " ms passa do fim de " + f.caminho() + ".");
}

// Copies up to `n` frames from `f` into `saida` as samples of type T;
// returns how many there were.
template <typename T>
long long copia(Fonte& f, long long n, SaidaWav& saida) {
  // One reusable block of kBloco frames times the channel count, for example 65536 × 2 = 131072
  // samples for stereo, whatever the size of `n`.
  std::vector<T> bloco(static_cast<std::size_t>(kBloco * f.canais()));
  long long feito = 0;
  while (feito < n) {
    auto pedido = static_cast<std::size_t>(std::min(n - feito, kBloco));
    std::size_t lidos = f.le(bloco.data(), pedido);
    if (lidos > 0) saida.escreve(bloco.data(), static_cast<long long>(lidos));
    f.avisa();
    feito += static_cast<long long>(lidos);
    // A short read means the source has ended; with `n` = LLONG_MAX this is the only way out of
    // the loop, so the whole source is copied.
    if (lidos < pedido) break;
  }
  return feito;
}

// Picks the sample type that carries `f`'s samples unchanged into its WAV.
long long copiaNoFormato(Fonte& f, long long n, SaidaWav& saida) {
  // Float and double both go through double, which holds a float exactly; mu-law and A-law go
  // through 16 bits; every other subformat goes through full-width int.
  switch (f.formatoWav() & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE: return copia<double>(f, n, saida);
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: return copia<int16_t>(f, n, saida);
    default: return copia<int>(f, n, saida);
  }
}

// Checks a stretch and moves `f` to its start; returns its end in frames.
long long vaiAoInicio(Fonte& f, long long& posicao, long long inicioMs, long long fimMs) {
  if (inicioMs < 0 || fimMs < inicioMs)
    falhaDeAudio("O trecho de " + std::to_string(inicioMs) + " a " + std::to_string(fimMs) +
                 " ms não é válido para cortar " + f.caminho() + ".");
  // Both ends are floored to frames with escala: 1500 ms at 44100 Hz gives 1 × 44100 + 500 × 44100
  // / 1000 = 66150.
  const long long inicio = escala(inicioMs, f.taxa(), 1000);
  const long long fim = escala(fimMs, f.taxa(), 1000);
  // Forward only: the source cannot go back, and `posicao` already holds where the previous
  // stretch ended.
  if (inicio < posicao)
    falhaDeAudio("O trecho de " + std::to_string(inicioMs) + " ms de " + f.caminho() +
                 " começa antes do fim do trecho anterior.");
  posicao += f.pula(inicio - posicao);
  // pula returns fewer frames only at the source's end, so a start past the end fails here, before
  // any output is opened.
  if (posicao < inicio) passaDoFim(f, inicioMs, fimMs);
  return fim;
}

std::string cortaDe(Fonte& f, long long& posicao, long long inicioMs, long long fimMs,
                    const std::string& destino) {
  const long long fim = vaiAoInicio(f, posicao, inicioMs, fimMs);
  const long long inicio = posicao;
  // The exact frame count is passed ahead; if the copy falls short, the check below throws before
  // conclui is called.
  SaidaWav saida(destino, f.formatoWav(), f.taxa(), f.canais(), fim - inicio);
  const long long copiados = copiaNoFormato(f, fim - inicio, saida);
  // Advanced before the check, so the cutter's position matches what was actually consumed even
  // when the check then throws.
  posicao += copiados;
  if (copiados < fim - inicio) passaDoFim(f, inicioMs, fimMs);
  return saida.conclui(true);
}

// A stretch of a cutter's source, read from it as the reader asks.
class FonteDoTrecho : public Fonte {
 public:
  // `posicao` is the cutter's own counter, held by reference, so frames read through the Leitor
  // move the cutter forward too; `quadros` is the stretch length in frames.
  FonteDoTrecho(Fonte& origem, long long& posicao, long long quadros, long long inicioMs, long long fimMs)
      : origem_(origem), posicao_(posicao), quadros_(quadros), restantes_(quadros),
        inicioMs_(inicioMs), fimMs_(fimMs) {
    caminho_ = origem.caminho();
    taxa_ = origem.taxa();
    canais_ = origem.canais();
  }

  long long quadros() override { return quadros_; }
  std::size_t le(float* destino, std::size_t n) override { return leDaOrigem(destino, n); }
  std::size_t le(int16_t* destino, std::size_t n) override { return leDaOrigem(destino, n); }
  // Every sample type, int and double included, goes straight to the origin, so full-width reads
  // are not routed through float by the base class.
  std::size_t le(int* destino, std::size_t n) override { return leDaOrigem(destino, n); }
  std::size_t le(double* destino, std::size_t n) override { return leDaOrigem(destino, n); }
  int formatoWav() const override { return origem_.formatoWav(); }

 private:
  template <typename T>
  std::size_t leDaOrigem(T* destino, std::size_t n) {
    // restantes_ caps each request at the stretch's end; once it reaches zero, reads return 0,
    // which callers take as the end.
    const auto pedido = static_cast<std::size_t>(std::min<long long>(static_cast<long long>(n), restantes_));
    if (pedido == 0) return 0;
    const std::size_t lidos = origem_.le(destino, pedido);
    posicao_ += static_cast<long long>(lidos);
    restantes_ -= static_cast<long long>(lidos);
    // Only a short read before the stretch's end fails, so a stretch that runs past the
    // recording's end throws when reading gets there, not when trecho is called.
    if (lidos < pedido) passaDoFim(origem_, inicioMs_, fimMs_);
    origem_.avisa();
    return lidos;
  }

  Fonte& origem_;
  long long& posicao_;
  const long long quadros_;
  long long restantes_;
  const long long inicioMs_, fimMs_;
};

// What mpg123 reads through: our descriptor, in large reads (libmpg123
// asks for each frame's few hundred bytes on its own, a system call apiece),
// keeping a read error's errno.
struct EntradaMp3 {
  // Reads one mebibyte per pread instead of making one system call per MPEG frame.
  static constexpr size_t kBuffer = 1 << 20;
  int fd;
  off_t tamanho = 0;
  off_t posicao = 0;        // where mpg123 is
  off_t inicioBuffer = 0;   // file offset of buffer[0]
  size_t cheio = 0;         // bytes in the buffer
  // errno of the failed pread, kept so that a decode failure is reported as the file's read error
  // rather than as damage.
  int erro = 0;
  std::vector<char> buffer = std::vector<char>(kBuffer);
};

mpg123_ssize_t leMp3(void* eu, void* destino, size_t n) {
  auto* e = static_cast<EntradaMp3*>(eu);
  auto* saida = static_cast<char*>(destino);
  size_t feito = 0;
  while (feito < n) {
    // Where mpg123 stands relative to the buffer; a negative value, or one at or past `cheio`,
    // means the buffer does not cover that offset, so a fresh block is read from it.
    const off_t noBuffer = e->posicao - e->inicioBuffer;
    if (noBuffer >= 0 && static_cast<size_t>(noBuffer) < e->cheio) {
      const size_t k = std::min(n - feito, e->cheio - static_cast<size_t>(noBuffer));
      std::memcpy(saida + feito, e->buffer.data() + noBuffer, k);
      feito += k;
      e->posicao += static_cast<off_t>(k);
      continue;
    }
    ssize_t r;
    // pread at the tracked offset leaves the shared descriptor's own file position untouched; on
    // EINTR it simply retries.
    do r = pread(e->fd, e->buffer.data(), EntradaMp3::kBuffer, e->posicao);
    while (r < 0 && errno == EINTR);
    if (r < 0) {
      e->erro = errno;
      return -1;
    }
    e->inicioBuffer = e->posicao;
    e->cheio = static_cast<size_t>(r);
    // Zero bytes means the end of the file: the loop stops and returns what was copied, which may
    // be fewer than `n` bytes.
    if (r == 0) break;
  }
  return static_cast<mpg123_ssize_t>(feito);
}

off_t posicionaMp3(void* eu, off_t deslocamento, int origem) {
  auto* e = static_cast<EntradaMp3*>(eu);
  // SEEK_END is measured from the size taken when the input was set up; seeking only moves
  // `posicao`, and the next read reuses the buffer if the new offset falls inside it.
  off_t base = origem == SEEK_SET ? 0 : origem == SEEK_CUR ? e->posicao : e->tamanho;
  // A target before the start is refused with -1, and the position is left as it was.
  if (base + deslocamento < 0) return -1;
  e->posicao = base + deslocamento;
  return e->posicao;
}

// Deleter for the handle's unique_ptr: it closes the stream, then frees the handle.
struct SoltaMpg123 {
  void operator()(mpg123_handle* h) const {
    mpg123_close(h);
    mpg123_delete(h);
  }
};

// Decodes straight to 16-bit samples (libmpg123 clips them) and writes
// them in large blocks: one core's work, no float round trip.
std::string decodificaMp3(const std::string& mp3, const comum::Descritor& d, const ContagemMp3& contagem,
                          const std::string& wav, Aviso& aviso) {
  // mpg123_init runs once per process, even when several threads decode at the same time.
  static std::once_flag iniciado;
  std::call_once(iniciado, [] { mpg123_init(); });

  int erro = MPG123_OK;
  std::unique_ptr<mpg123_handle, SoltaMpg123> h(mpg123_new(nullptr, &erro));
  if (!h) throw std::bad_alloc();
  EntradaMp3 entrada{};
  entrada.fd = d.fd();
  entrada.tamanho = static_cast<off_t>(d.tamanho());
  auto falhaDecodificacao = [&] {
    if (entrada.erro) throw erroDeArquivo("ler", mp3, entrada.erro);
    falhaDanificado(mp3, "o áudio MPEG não pôde ser decodificado");
  };

  mpg123_param(h.get(), MPG123_ADD_FLAGS, MPG123_GAPLESS, 0.0);
  // Clearing all formats and then allowing every supported rate, in mono or stereo, as signed
  // 16-bit means every block mpg123_read returns is 16-bit.
  mpg123_format_none(h.get());
  const long* taxas = nullptr;
  size_t nTaxas = 0;
  mpg123_rates(&taxas, &nTaxas);
  for (size_t i = 0; i < nTaxas; ++i)
    mpg123_format(h.get(), taxas[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  if (mpg123_replace_reader_handle(h.get(), leMp3, posicionaMp3, nullptr) != MPG123_OK ||
      mpg123_open_handle(h.get(), &entrada) != MPG123_OK)
    falhaDecodificacao();

  long taxa = 0;
  int canais = 0, codificacao = 0;
  if (mpg123_getformat(h.get(), &taxa, &canais, &codificacao) != MPG123_OK) falhaDecodificacao();
  exigeFormatoPlausivel(mp3, taxa, canais);

  // Expected frames from the earlier frame count, for example 1000 MPEG frames of 1152 samples
  // give 1152000; -1 when the samples per frame are unknown.
  const long long previstos =
      contagem.amostrasPorQuadro ? contagem.quadros * contagem.amostrasPorQuadro : -1;
  SaidaWav saida(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, static_cast<int>(taxa), canais, previstos);
  std::vector<int16_t> bloco(static_cast<std::size_t>(kBloco * canais));
  long long total = 0;
  for (;;) {
    size_t bytes = 0;
    int r = mpg123_read(h.get(), bloco.data(), bloco.size() * sizeof(int16_t), &bytes);
    // Bytes become frames by dividing by 2 bytes times the channel count: 8192 bytes of stereo are
    // 2048 frames.
    const long long quadros = static_cast<long long>(bytes / (sizeof(int16_t) * static_cast<size_t>(canais)));
    if (quadros > 0) saida.escreve(bloco.data(), quadros);
    total += quadros;
    // Progress is how far the reader has got through the file, capped at 1, or -1 when the size is
    // zero.
    aviso(entrada.tamanho > 0 ? std::min(1.0, static_cast<double>(entrada.posicao) / static_cast<double>(entrada.tamanho))
                              : -1);
    if (r == MPG123_DONE) break;
    // A format change is accepted only if the rate and channel count stay the ones the output was
    // opened with.
    if (r == MPG123_NEW_FORMAT) {
      long t = 0;
      int c = 0, cod = 0;
      mpg123_getformat(h.get(), &t, &c, &cod);
      if (t != taxa || c != canais) falhaDanificado(mp3, "o formato do áudio muda no meio do arquivo");
      continue;
    }
    if (r != MPG123_OK) falhaDecodificacao();
  }
  // Checked again after the loop, so a read error recorded by leMp3 is reported as the file's
  // error even when the loop ended with MPG123_DONE.
  if (entrada.erro) throw erroDeArquivo("ler", mp3, entrada.erro);
  // A stream that decoded without error but gave no frames is rejected rather than written as an
  // empty WAV.
  if (total == 0) falhaDeAudio("O arquivo MP3 " + mp3 + " não contém áudio que possa ser decodificado.");
  return saida.conclui();
}

}  // namespace

long long duracaoMs(const std::string& arquivo, const Progresso& progresso) {
  std::unique_ptr<Fonte> f = abreFonte(arquivo);
  f->defineProgresso(progresso);
  // Frames to whole milliseconds, floored: 66150 frames at 44100 Hz give 1500 ms.
  return escala(f->quadros(), 1000, f->taxa());
}

std::string mp3ParaWav(const std::string& mp3, const std::string& wav, const Progresso& progresso) {
  std::shared_ptr<comum::Descritor> d = abreParaLer(mp3);
  // The path is chosen by content: only data that looks like MPEG takes the libmpg123 route, and
  // only after verificaQuadrosMp3 has checked its frames.
  if (pareceMpeg(mp3, d->fd())) {
    Aviso aviso(progresso, mp3);
    const ContagemMp3 contagem = verificaQuadrosMp3(mp3, d->fd(), aviso);
    return decodificaMp3(mp3, *d, contagem, wav, aviso);
  }
  // Named .mp3 but something else: converted from what it is, read from
  // the file already checked.
  std::unique_ptr<Fonte> f = abreFonte(mp3, d);
  f->defineProgresso(progresso);
  SaidaWav saida(wav, f->formatoWav(), f->taxa(), f->canais(), f->quadros());
  // LLONG_MAX copies until the source ends; SaidaWav has already been given the expected count
  // from quadros().
  copiaNoFormato(*f, LLONG_MAX, saida);
  return saida.conclui();
}

Cortador::Cortador(const std::string& arquivo, Progresso progresso) : fonte_(abreFonte(arquivo)) {
  fonte_->defineProgresso(std::move(progresso));
}
Cortador::~Cortador() = default;

std::string Cortador::corta(long long inicioMs, long long fimMs, const std::string& destino) {
  // corta and trecho share posicao_, so a stretch that follows a trecho starts where that Leitor's
  // reading stopped.
  return cortaDe(*fonte_, posicao_, inicioMs, fimMs, destino);
}

Leitor Cortador::trecho(long long inicioMs, long long fimMs) {
  // vaiAoInicio has moved posicao_ to the start, so `fim - posicao_` is the stretch's length in
  // frames.
  const long long fim = vaiAoInicio(*fonte_, posicao_, inicioMs, fimMs);
  return Leitor(std::make_unique<FonteDoTrecho>(*fonte_, posicao_, fim - posicao_, inicioMs, fimMs));
}

}  // namespace audio
