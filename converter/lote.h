// Several recordings in one go: a folder, or the names given on the command
// line. The language is asked once; each recording then has its usual
// dialogue, and a summary and the bill of the whole batch come at the end.
// One recording after another, on the thread that drives the console.
#pragma once

#include <string>
#include <vector>

#include "converter/transcricao.h"
#include "reconhecimento/reconhecimento.h"

namespace lote {

// One recording, as found on disk, through the usual dialogue (MP3
// conversion, the language menu unless `idioma` is given, the split route,
// the resume offer, the reports); how it ended. Adds what Google billed to
// `cobranca`. Another window converting this very recording is said and
// ends it at once. In a batch (`emLote`) nothing is spent on a guess: a
// recording whose transcript of ours is there as written is not converted
// again ("Já convertido.", or "Já convertido, sem legendas." when the
// settings now ask for subtitles it lacks), nor one whose transcript the
// user changed, nor one with a text at its transcript's name that the
// records do not know; each told in one line.
transcricao::Fim converteUma(const reconhecimento::Cliente& cliente, const std::string& gravacao,
                             const std::string& idioma, reconhecimento::Cobranca& cobranca,
                             const transcricao::Espera& espera = {}, bool emLote = false);

// What the names given stand for: a folder, its recordings in natural
// order; a name, the file it names exactly or else the one it matches in
// other capitals or accent encodings (nomes::localiza); a name that names
// nothing, or several recordings alike (`iguais`), itself, reported when
// its turn comes.
struct Item {
  std::string nome;
  bool achado = false;
  std::vector<std::string> iguais = {};
};
std::vector<Item> itensDe(const std::vector<std::string>& nomes);

// Converts `itens` as one batch, then says the summary (what was
// converted, done before, failed, and, when any, cancelled and converted in
// another window) and the bill; Esc ends the batch. One item alone is a
// plain conversion starting at the language menu.
void converte(const reconhecimento::Cliente& cliente, const std::vector<Item>& itens,
              const transcricao::Espera& espera = {});

}  // namespace lote
