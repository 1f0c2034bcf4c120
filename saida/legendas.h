// Subtitles from the recognised words: cues a viewer can read in time,
// written as SubRip (.srt) or WebVTT (.vtt). Plain functions for any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "reconhecimento/palavras.h"

namespace legendas {

enum class Formato { Srt, Vtt };

// "srt" or "vtt" (the setting's value); nothing for "nao" or anything else.
std::optional<Formato> formatoDe(const std::string& ajuste);
// ".srt" or ".vtt".
const char* extensao(Formato formato);

// Common practice for readable subtitles.
inline constexpr std::size_t kCaracteresPorLinha = 42;
inline constexpr std::size_t kLinhasPorDeixa = 2;
inline constexpr long long kDuracaoMaximaMs = 7000;
inline constexpr long long kPausaMs = 1000;  // a longer pause starts a new cue

// One cue: on screen from `inicioMs` to `fimMs` of the recording.
struct Deixa {
  long long inicioMs = 0;
  long long fimMs = 0;
  std::vector<std::string> linhas;
  bool operator==(const Deixa&) const = default;
};

// The words (times from the recording's start, in order) as cues: at most
// kLinhasPorDeixa lines of at most kCaracteresPorLinha characters (a longer
// word stands alone in its cue), at most kDuracaoMaximaMs long (a single
// longer word excepted), a new cue after a pause of more than kPausaMs or
// a word that ends a sentence. Each cue runs from its first word's start to
// its last word's end, never before `naoAntesDeMs` (the end of the cue
// before it) nor into the next, and lasts at least 1 ms. Control characters
// are dropped; words left empty are skipped.
std::vector<Deixa> monta(const std::vector<reconhecimento::Palavra>& palavras, long long naoAntesDeMs = 0);

// What opens the file: "WEBVTT" and a blank line, or nothing for SubRip.
std::string cabecalho(Formato formato);

// The cues as the file holds them, each ending in a blank line; SubRip cues
// numbered from `primeiro`. WebVTT text has &, < and > escaped.
std::string formata(const std::vector<Deixa>& deixas, Formato formato, int primeiro = 1);

// What a file written by formata already holds: how many cues, and where
// the last one ends (0 when none).
struct Conteudo {
  int deixas = 0;
  long long fimMs = 0;
};
Conteudo conteudoDe(const std::string& bytes);

}  // namespace legendas
