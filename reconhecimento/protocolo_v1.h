// The service's v1 wire format (speech:recognize): where a request goes,
// the body it carries, the model asked for per language, and what is read
// from an answer. Any thread; only daResposta throws.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "reconhecimento/palavras.h"
#include "reconhecimento/reconhecimento.h"

namespace protocolo_v1 {

using reconhecimento::Configuracao;
using reconhecimento::Palavra;

// The address requests are posted to: the base address without its
// trailing slashes, then /v1/speech:recognize.
std::string enderecoDoServico(const Configuracao& cfg);

// The model asked for in `idioma`: Google's model for long speech in the
// languages it is offered in when the settings say "automatico", none in
// the others; else the settings' own ("" for none).
std::string modeloPara(const Configuracao& cfg, const std::string& idioma);

// The body up to the audio's base64: the config (FLAC at `taxa`, the
// language, punctuation, word times with subtitles, `modelo` unless "",
// the phrase hints), and the opening of the audio's content; the body
// ends with kDepoisDoAudio.
std::string antesDoAudio(const Configuracao& cfg, const std::string& idioma, int taxa, const std::string& modelo);
inline constexpr char kDepoisDoAudio[] = "\"}}";

// One answer as read: the joined transcripts ("" when nothing was
// recognised), the words when asked for, and what the log should hear.
struct Lido {
  std::string texto;
  std::vector<Palavra> palavras;  // times within the piece
  int temposTrocados = 0;         // word times mended (palavras::conserta)
  bool frasesNaoUsadas = false;   // the phrase hints timed out: they had no effect
  std::string porQue;             // the service's word on that, raw
};

// The answer to one request for audio `duracaoUs` long. `cobrado` gets the
// answer's totalBilledTime, read first: an answer billed is billed even
// when the rest of it cannot be read. Words, and so their times, are read
// only `comPalavras`: a time never costs the text. Throws Falha
// "RespostaInvalida" when the answer is not the service's.
Lido daResposta(const std::string& corpo, bool comPalavras, long long duracaoUs,
                std::optional<std::chrono::milliseconds>& cobrado);

}  // namespace protocolo_v1
