// The program's settings: a file of `nome = valor` lines in the user's
// configuration folder, each name overridden by its environment variable.
// Read once at start; the console and the recognition client take what
// they need from the result.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace configuracao {

enum class Fala { Automatica, SpeechDispatcher, EspeakNg, Nenhuma };

struct Ajustes {
  std::string chaveGoogle;  // empty: none set; a secret, never logged or shown
  std::string arquivo;            // the settings file read (or looked for): for messages
  bool chaveDoAmbiente = false;   // the key came from FALATEXO_GOOGLE_API_KEY
  std::string enderecoGoogle = "https://speech.googleapis.com";
  Fala fala = Fala::Automatica;
  std::optional<int> velocidade;  // words per minute, 80..500; empty: the engine's own
  std::optional<int> volume;      // 0..100; empty: the engine's own
  std::optional<std::string> voz; // empty: pt-br for espeak-ng, the user's for speech-dispatcher
  int pedidosSimultaneos = 8;     // 1..16
  bool pontuacao = true;
  // "automatico": the long-speech model where the language has it; else the
  // name of a model, sent as it is.
  std::string modelo = "automatico";
  // The file of the user's phrases; interpreta sets it under the user's
  // configuration folder unless a setting names another.
  std::string frases;
  // Subtitles beside the transcript: "nao", "srt" or "vtt".
  std::string legendas = "nao";
};

// Looks up an environment variable; null when unset.
using Ambiente = std::function<const char*(const char*)>;

// $XDG_CONFIG_HOME/falatexo/falatexo.conf, or ~/.config/falatexo/falatexo.conf.
std::string caminhoDoArquivo(const Ambiente& ambiente);

// The phrase file's default: frases.txt beside the settings file.
std::string caminhoDasFrases(const Ambiente& ambiente);

// The settings from `conteudo` (the file's text, read from `caminho`) with
// the environment over it. Each problem (a line that cannot be read, an
// unknown name, a value out of range) adds one line to `avisos`, naming the
// file and line or the variable, and leaves that setting at its default.
// No line ever holds the key. A UTF-8 byte-order mark at the start is
// skipped; a "#" at a line's start, or after a space or a tab, opens a
// comment to the end of the line.
Ajustes interpreta(const std::string& conteudo, const std::string& caminho,
                   const Ambiente& ambiente, std::vector<std::string>& avisos);

// Reads the file (a missing one is no problem; one over 64 KiB is not read,
// with a warning) and the process environment;
// every warning goes to standard error, one line each. Never throws. Call it
// before other threads start: a setenv on another thread could change the
// environment under it (interpreta, given its own `ambiente`, may run on
// any thread).
Ajustes carrega();

}  // namespace configuracao
