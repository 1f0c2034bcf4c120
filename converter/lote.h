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

// How one recording's conversion ended.
enum class Fim { Convertido, Falhou, Cancelado };

// One recording, as found on disk, through the usual dialogue (MP3
// conversion, the language menu unless `idioma` is given, the split route,
// the resume offer, the reports). Adds what Google billed to `cobranca`.
// A finished transcript is recorded as made from this recording.
Fim converteUma(const reconhecimento::Cliente& cliente, const std::string& gravacao, const std::string& idioma,
                reconhecimento::Cobranca& cobranca, const transcricao::Espera& espera = {});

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

// Converts `itens` as one batch, then says the summary and the bill. One
// item alone is a plain conversion starting at the language menu.
void converte(const reconhecimento::Cliente& cliente, const std::vector<Item>& itens,
              const transcricao::Espera& espera = {});

}  // namespace lote
