// Containers libsndfile does not open (M4A/MP4, WebM/Matroska, AAC, AMR,
// WMA, ...), through FFmpeg's libraries. The file is read only through our
// own descriptor: no protocol, no second file, nothing from the network,
// whatever the file asks for, and only demuxers of real audio containers.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <algorithm>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <vector>

#include "audio/erros.h"
#include "audio/fonte.h"
#include "comum/erro_sistema.h"

using comum::erroDeArquivo;
using comum::textoDoErro;

namespace audio {

namespace {

// Demuxers of audio containers. Playlists (hls, dash), concat lists and
// image or subtitle formats are none of these, so they are refused.
constexpr const char* kConteineres =
    "mov,matroska,ogg,flac,wav,w64,aiff,caf,mp3,aac,loas,ac3,eac3,amr,amrnb,amrwb,asf,au,"
    "mpc,mpc8,ape,wv,tta,tak,dts,truehd,mlp,voc,xwma,rm,dsf,shn";

// Turns an FFmpeg error code into the Portuguese cause that falhaDanificado puts into its message.
// EPERM can only come from recusaAbrir here, so it reads as the file pointing elsewhere, and any
// code not listed gets a generic cause.
std::string causaDoFfmpeg(int r) {
  if (r == AVERROR_INVALIDDATA) return "os dados de áudio são inválidos";
  if (r == AVERROR_EOF) return "o áudio termina antes do esperado";
  if (r == AVERROR_DECODER_NOT_FOUND || r == AVERROR_PATCHWELCOME)
    return "a codificação do áudio não é suportada";
  if (r == AVERROR(EPERM)) return "ele aponta para outros arquivos ou para a rede";
  if (r == AVERROR(ENOMEM)) return textoDoErro(ENOMEM);
  return "o áudio não pôde ser decodificado";
}

// Installed as the format context's io_open, so a demuxer's request to open any further file or
// URL fails with EPERM before anything is opened.
int recusaAbrir(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

// State behind the custom AVIOContext: the shared descriptor, the byte offset the next read uses,
// the size taken once at construction, and the errno of the first failed read, kept so confereIo
// can raise it as a file error instead of a decode error.
struct Io {
  std::shared_ptr<Descritor> d;
  int64_t posicao = 0;
  int64_t tamanho = 0;
  int erro = 0;
};

// One pread at the current offset, retried on EINTR, advancing the offset by what came back. End
// of file is reported as AVERROR_EOF, not 0. Only the first failure's errno is stored; later ones
// still return their own code.
int leIo(void* eu, uint8_t* destino, int n) {
  auto* io = static_cast<Io*>(eu);
  ssize_t r;
  do r = pread(io->d->fd(), destino, static_cast<size_t>(n), io->posicao);
  while (r < 0 && errno == EINTR);
  if (r < 0) {
    if (!io->erro) io->erro = errno;
    return AVERROR(errno);
  }
  if (r == 0) return AVERROR_EOF;
  io->posicao += r;
  return static_cast<int>(r);
}

// AVSEEK_FORCE is masked off, and AVSEEK_SIZE answers with the stored size without moving. Any
// origin other than SEEK_SET or SEEK_CUR counts from the end. Only the offset changes, and the
// next pread uses it. A target before 0 is refused; one past the end is kept and later reads as
// EOF.
int64_t posicionaIo(void* eu, int64_t deslocamento, int origem) {
  auto* io = static_cast<Io*>(eu);
  origem &= ~AVSEEK_FORCE;
  if (origem == AVSEEK_SIZE) return io->tamanho;
  int64_t base = origem == SEEK_SET ? 0 : origem == SEEK_CUR ? io->posicao : io->tamanho;
  if (base + deslocamento < 0) return AVERROR(EINVAL);
  io->posicao = base + deslocamento;
  return io->posicao;
}

// Decodes one frame at a time and converts it with swresample to interleaved float at the rate and
// layout fixed in abre. The result waits in pendente_ until le consumes it, so abre must have
// returned true before any read.
class FonteFfmpeg : public Fonte {
 public:
  // Only allocates; nothing is read until abre. The size is taken before the descriptor is moved
  // into io_.
  FonteFfmpeg(const std::string& caminho, std::shared_ptr<Descritor> d) {
    caminho_ = caminho;
    io_.tamanho = d->tamanho();
    io_.d = std::move(d);
    quadro_ = av_frame_alloc();
    pacote_ = av_packet_alloc();
    if (!quadro_ || !pacote_) throw std::bad_alloc();
  }

  // Bytes the demuxer has consumed over the file size, capped at 1 because a seek may leave
  // posicao past the end; -1 when the size is 0.
  double fracaoLida() const override {
    return io_.tamanho > 0 ? std::min(1.0, static_cast<double>(io_.posicao) / static_cast<double>(io_.tamanho)) : -1;
  }

  // pb_ is freed by hand because the format context was opened with AVFMT_FLAG_CUSTOM_IO. Its
  // buffer is freed through pb_->buffer, not the original pointer, since the AVIOContext may have
  // replaced it.
  ~FonteFfmpeg() override {
    swr_free(&swr_);
    avcodec_free_context(&codec_);
    avformat_close_input(&formato_);
    if (pb_) {
      av_freep(&pb_->buffer);
      avio_context_free(&pb_);
    }
    av_packet_free(&pacote_);
    av_frame_free(&quadro_);
    av_channel_layout_uninit(&layoutSaida_);
    av_channel_layout_uninit(&layoutEntrada_);
  }

  // False when the content is no container we read.
  bool abre() {
    // The log level is global to the process, so it is set once for all sources.
    static std::once_flag umaVez;
    std::call_once(umaVez, [] { av_log_set_level(AV_LOG_ERROR); });

    constexpr int kBuffer = 1 << 16;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBuffer));
    if (!buffer) throw std::bad_alloc();
    // With write flag 0 and no write callback, the context can only read, through leIo and
    // posicionaIo.
    pb_ = avio_alloc_context(buffer, kBuffer, 0, &io_, leIo, nullptr, posicionaIo);
    if (!pb_) {
      av_free(buffer);
      throw std::bad_alloc();
    }

    const AVInputFormat* qual = nullptr;
    // With an empty name, only the content decides the guess. The return value is the probe score,
    // which is checked against AVPROBE_SCORE_RETRY below.
    int r = av_probe_input_buffer2(pb_, &qual, "", nullptr, 0, 0);
    // Checked after every FFmpeg call that reads, so a system read error surfaces as ErroDeArquivo
    // before the FFmpeg code is turned into a decode cause.
    confereIo();
    // A guess this weak (a few bytes that look like an MP3 frame in random
    // data) is no recognised format.
    if (r <= AVPROBE_SCORE_RETRY || !qual || av_match_list(qual->name, kConteineres, ',') <= 0)
      return false;

    // A context of our own is built so the whitelists and io_open are in place before the demuxer
    // reads a byte.
    formato_ = avformat_alloc_context();
    if (!formato_) throw std::bad_alloc();
    formato_->pb = pb_;
    formato_->flags |= AVFMT_FLAG_CUSTOM_IO;
    formato_->format_whitelist = av_strdup(kConteineres);
    formato_->protocol_whitelist = av_strdup("file");
    formato_->io_open = recusaAbrir;
    r = avformat_open_input(&formato_, "", qual, nullptr);  // frees formato_ on failure
    confereIo();
    if (r < 0) falhaDanificado(caminho_, causaDoFfmpeg(r));
    // May decode some packets to fill in the codec parameters; it reads through leIo like
    // everything else.
    r = avformat_find_stream_info(formato_, nullptr);
    confereIo();
    if (r < 0) falhaDanificado(caminho_, causaDoFfmpeg(r));

    const AVCodec* decodificador = nullptr;
    // STREAM_NOT_FOUND means no audio at all and gets its own message. Any other negative code,
    // such as a stream with no decoder, goes through causaDoFfmpeg.
    indice_ = av_find_best_stream(formato_, AVMEDIA_TYPE_AUDIO, -1, -1, &decodificador, 0);
    if (indice_ == AVERROR_STREAM_NOT_FOUND) falhaDeAudio("O arquivo " + caminho_ + " não contém áudio.");
    if (indice_ < 0) falhaDanificado(caminho_, causaDoFfmpeg(indice_));
    // Other streams are discarded so the demuxer skips them; proximoQuadro still drops any of
    // their packets that arrive.
    for (unsigned i = 0; i < formato_->nb_streams; ++i)
      if (static_cast<int>(i) != indice_) formato_->streams[i]->discard = AVDISCARD_ALL;
    AVStream* fluxo = formato_->streams[indice_];

    codec_ = avcodec_alloc_context3(decodificador);
    if (!codec_) throw std::bad_alloc();
    r = avcodec_parameters_to_context(codec_, fluxo->codecpar);
    if (r >= 0) {
      codec_->pkt_timebase = fluxo->time_base;
      r = avcodec_open2(codec_, decodificador, nullptr);
    }
    if (r < 0) falhaDanificado(caminho_, causaDoFfmpeg(r));

    // The decoded frames, not the container, say the real rate and channels
    // (HE-AAC doubles the rate its header gives).
    if (proximoQuadro()) {
      taxa_ = quadro_->sample_rate;
      canais_ = quadro_->ch_layout.nb_channels;
      av_channel_layout_copy(&layoutSaida_, &quadro_->ch_layout);
      // The first frame is kept, so enche converts it first and none of its samples are lost.
      temQuadro_ = true;
    } else {
      // With no frame at all, the header's values are used, so an empty stream still opens if they
      // are plausible.
      taxa_ = fluxo->codecpar->sample_rate;
      canais_ = fluxo->codecpar->ch_layout.nb_channels;
    }
    exigeFormatoPlausivel(caminho_, taxa_, canais_);
    // converte sizes pendente_ by canais_, so the output layout must have exactly that many
    // channels. An unspecified order or a different count is replaced by the default layout for
    // canais_.
    if (layoutSaida_.order == AV_CHANNEL_ORDER_UNSPEC || layoutSaida_.nb_channels != canais_)
      av_channel_layout_default(&layoutSaida_, canais_);
    return true;
  }

  // Counts with a second source on the same descriptor. Its Io keeps its own offset for pread, so
  // this source's position and decoder state are untouched. The result is cached.
  long long quadros() override {
    if (quadros_ < 0) {
      // Container durations are estimates: count what the decoder yields.
      FonteFfmpeg contador(caminho_, io_.d);
      if (!contador.abre()) falhaDanificado(caminho_, "o áudio não pôde ser lido de novo");
      quadros_ = contaAteOFim(contador);
    }
    return quadros_;
  }

  std::size_t le(float* destino, std::size_t n) override { return leQuadros(destino, n); }
  std::size_t le(int16_t* destino, std::size_t n) override { return leQuadros(destino, n); }

 private:
  // Up to `n` frames from what is decoded, decoding more as it runs out.
  template <typename Amostra>
  std::size_t leQuadros(Amostra* destino, std::size_t n) {
    std::size_t feito = 0;
    const auto c = static_cast<std::size_t>(canais_);
    while (feito < n) {
      // When every pending frame has been used, enche decodes more; false means the end, and a
      // short count is returned. Example: n = 1000 with 600 pending copies 600, refills, then
      // copies 400.
      if (usados_ == disponiveis_ && !enche()) break;
      std::size_t k = std::min(n - feito, disponiveis_ - usados_);
      const float* origem = pendente_.data() + usados_ * c;
      if constexpr (std::is_same_v<Amostra, float>)
        std::memcpy(destino + feito * c, origem, k * c * sizeof(float));
      else
        for (std::size_t i = 0; i < k * c; ++i) destino[feito * c + i] = paraCurto(origem[i]);
      usados_ += k;
      feito += k;
    }
    return feito;
  }

  void confereIo() {
    if (io_.erro) throw erroDeArquivo("ler", caminho_, io_.erro);
  }

  // The next decoded frame into quadro_; false at the end of the stream.
  bool proximoQuadro() {
    // Asks the decoder for a frame first. EAGAIN means it needs a packet. At the demuxer's end a
    // null packet starts draining, and the loop keeps receiving until AVERROR_EOF. Once draining,
    // EAGAIN ends the stream instead of reading again.
    for (;;) {
      int r = avcodec_receive_frame(codec_, quadro_);
      if (r == 0) return true;
      if (r == AVERROR_EOF) return false;
      if (r != AVERROR(EAGAIN)) falhaDanificado(caminho_, causaDoFfmpeg(r));
      if (esvaziando_) return false;
      r = av_read_frame(formato_, pacote_);
      confereIo();
      if (r == AVERROR_EOF) {
        esvaziando_ = true;
        r = avcodec_send_packet(codec_, nullptr);
        if (r < 0 && r != AVERROR_EOF) falhaDanificado(caminho_, causaDoFfmpeg(r));
        continue;
      }
      if (r < 0) falhaDanificado(caminho_, causaDoFfmpeg(r));
      if (pacote_->stream_index != indice_) {
        av_packet_unref(pacote_);
        continue;
      }
      r = avcodec_send_packet(codec_, pacote_);
      // Unreferenced right after sending, so pacote_ is empty for the next av_read_frame.
      av_packet_unref(pacote_);
      if (r < 0) falhaDanificado(caminho_, causaDoFfmpeg(r));
    }
  }

  // Rebuilds the resampler from the current frame's format, rate and layout, converting to float
  // at taxa_ and layoutSaida_. An unspecified input layout gets the default for its channel count.
  // The frame's values are recorded so enche rebuilds only when a later frame differs.
  void configuraConversao() {
    swr_free(&swr_);
    AVChannelLayout entrada{};
    if (quadro_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
      av_channel_layout_default(&entrada, quadro_->ch_layout.nb_channels);
    else
      av_channel_layout_copy(&entrada, &quadro_->ch_layout);
    int r = swr_alloc_set_opts2(&swr_, &layoutSaida_, AV_SAMPLE_FMT_FLT, taxa_, &entrada,
                                static_cast<AVSampleFormat>(quadro_->format), quadro_->sample_rate, 0,
                                nullptr);
    av_channel_layout_uninit(&entrada);
    if (r >= 0) r = swr_init(swr_);
    if (r < 0) falhaDanificado(caminho_, causaDoFfmpeg(r));
    formatoEntrada_ = quadro_->format;
    taxaEntrada_ = quadro_->sample_rate;
    av_channel_layout_uninit(&layoutEntrada_);
    av_channel_layout_copy(&layoutEntrada_, &quadro_->ch_layout);
  }

  // Converts the next decoded frame into pendente_; false at the end.
  bool enche() {
    // Resetting both counters marks pendente_ as consumed before it is refilled.
    usados_ = disponiveis_ = 0;
    for (;;) {
      if (!temQuadro_ && !fim_) {
        temQuadro_ = proximoQuadro();
        if (!temQuadro_) fim_ = true;
      }
      // A frame whose format, rate or layout differs from the last one rebuilds the resampler
      // before it is converted.
      if (temQuadro_) {
        temQuadro_ = false;
        if (!swr_ || quadro_->format != formatoEntrada_ || quadro_->sample_rate != taxaEntrada_ ||
            av_channel_layout_compare(&quadro_->ch_layout, &layoutEntrada_) != 0)
          configuraConversao();
        converte(const_cast<const uint8_t**>(quadro_->extended_data), quadro_->nb_samples);
        av_frame_unref(quadro_);
      } else if (swr_ && !esvaziado_) {
        // What the resampler still holds after the last frame.
        esvaziado_ = true;
        // Null input flushes the samples the resampler still holds; esvaziado_ makes this happen
        // once.
        converte(nullptr, 0);
      } else {
        return false;
      }
      // A frame can yield 0 samples while the resampler fills its delay, so the loop goes on until
      // something is produced or nothing is left.
      if (disponiveis_ > 0) return true;
    }
  }

  // swr_get_out_samples gives an upper bound for n input samples plus what is buffered; pendente_
  // is sized to that many frames. swr_convert returns the real count, which becomes disponiveis_.
  // A bound of 0 or less leaves disponiveis_ at 0.
  void converte(const uint8_t** entrada, int n) {
    int cabem = swr_get_out_samples(swr_, n);
    if (cabem <= 0) return;
    pendente_.resize(static_cast<std::size_t>(cabem) * static_cast<std::size_t>(canais_));
    auto* saida = reinterpret_cast<uint8_t*>(pendente_.data());
    int r = swr_convert(swr_, &saida, cabem, entrada, n);
    if (r < 0) falhaDanificado(caminho_, causaDoFfmpeg(r));
    disponiveis_ = static_cast<std::size_t>(r);
  }

  Io io_;
  AVIOContext* pb_ = nullptr;
  AVFormatContext* formato_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  SwrContext* swr_ = nullptr;
  AVFrame* quadro_ = nullptr;
  AVPacket* pacote_ = nullptr;
  // Index of the decoded stream; packets of every other stream are dropped.
  int indice_ = -1;
  AVChannelLayout layoutSaida_{};
  AVChannelLayout layoutEntrada_{};
  int formatoEntrada_ = -1;
  int taxaEntrada_ = 0;
  // quadro_ holds a decoded frame not yet converted.
  bool temQuadro_ = false;
  // The decoder has been sent the null packet; no more packets are read.
  bool esvaziando_ = false;
  // proximoQuadro has returned false and is not called again.
  bool fim_ = false;
  bool esvaziado_ = false;
  // Interleaved floats: disponiveis_ frames of canais_ samples each, of which usados_ have been
  // handed out.
  std::vector<float> pendente_;
  std::size_t usados_ = 0;
  std::size_t disponiveis_ = 0;
  // -1 until counted.
  long long quadros_ = -1;
};

}  // namespace

// nullptr when the content is not an accepted container; damaged data or a read error throws
// instead.
std::unique_ptr<Fonte> abreFfmpeg(const std::string& caminho, std::shared_ptr<Descritor> d) {
  auto f = std::make_unique<FonteFfmpeg>(caminho, std::move(d));
  if (!f->abre()) return nullptr;
  return f;
}

}  // namespace audio
