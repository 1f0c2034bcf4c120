// The program's settings: a file of `nome = valor` lines in the user's
// configuration folder, each name overridden by its environment variable.
// Read once at start; the console and the recognition client take what
// they need from the result. The one thing ever written into the file is
// the key the user gives the program (guardaChave).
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
  // Why the settings file, which is there, was not read, as the end of the
  // sentence that starts "O arquivo de configuração " and its path (" tem
  // mais de 64 quilobytes e não foi lido."); "" when it was read or is
  // absent. Such a file needs the user's attention before any key is
  // written into it.
  std::string naoLido;
  // The file holds a key and users other than its owner may read it.
  bool chaveExposta = false;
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

// "O arquivo de configuração (<arquivo>)<naoLido>": why the file was not
// read, as the user hears it (the path in parentheses is shown, not said);
// "" when it was read or is absent.
std::string avisoDoNaoLido(const Ajustes& ajustes);

// Reads the file (a missing one is no problem; one over 64 KiB, or one that
// is no regular file, is not read, with a warning and `naoLido` set) and the
// process environment;
// every warning goes to standard error, one line each. A temporary file a
// kill left behind while a key was written is removed first
// (apagaTemporarios). Never throws. Call it
// before other threads start: a setenv on another thread could change the
// environment under it (interpreta, given its own `ambiente`, may run on
// any thread).
Ajustes carrega();

// Writes `chave` into the settings file at `caminho` as its chave_google,
// so that a crash leaves either the old file or the new one: every
// chave_google line is replaced in place (its value only), or, with none,
// one line is added at the end with the file's own line ending; every
// other byte (comments, order, a byte-order mark, CR LF) stays as it was.
// The new text goes to a temporary file in the same folder
// (".falatexo.conf.novo-" and six characters beside "falatexo.conf"),
// readable by its owner only from its creation, synced and renamed over
// the old file. The file keeps its mode but for reading by others: a key
// makes it readable by its owner only. A new file gets mode 0600, each
// folder made for it 0700. A link (symbolic, or a file with another name
// too), anything but a regular file, or a file over 64 KiB is left as it
// is. True when the file was readable by others and is no longer. Throws
// Falha "ErroDeArquivo" whose message says why the file was not written
// (never holding the key); writes nothing to any log. Any thread, but one
// writer of the file at a time.
bool guardaChave(const std::string& caminho, const std::string& chave);

// Removes the temporary files of guardaChave a kill left beside the
// settings file at `caminho`: regular files of this user named exactly so;
// nothing else, whatever its name. Never throws.
void apagaTemporarios(const std::string& caminho);

}  // namespace configuracao
