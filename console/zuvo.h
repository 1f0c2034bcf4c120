// The console facade: the only door a program uses to the speech console.
// Every operation of the component under its own name, lenient text output,
// a reader for whole extended keys, key and colour names, and a script
// shorthand.
//
// Threading: there is one console per process and it has no locks. Every
// call here must come from one thread, the program's (the one that makes
// the first call); none may run on another. That includes the calls a long
// wait makes (zuvoTique, zuvoLeTeclaSeHouver, zuvoDescartaTeclas, and the
// space bar's sintWriteln): they come from the progress callbacks, which
// the audio toolkit and the recognition client call on their caller's
// thread, so they stay on it. A wait that ever runs on a thread of its own
// must hand these back to the program's thread, not call them there. The
// console starts no thread that calls into the program; those it starts
// (the sound sink's, libpulse's talking to the sound server, and the one
// espeak-ng starts on) touch nothing here.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "console/_zuvo.h"

namespace zuvo {

using Tecla = std::string;  // one byte, or "\0" and a code byte
using _zuvo::FuncaoExterna;
using _zuvo::AvisoDeCompletacao;
using _zuvo::Completacao;
using _zuvo::Completador;
using _zuvo::AjustesDaFala;
using _zuvo::MotorDeFala;

namespace detail {

// Ordinary text form of a value handed to the lenient writers.
template <class T>
std::string texto(const T& valor) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, std::nullptr_t> || std::is_same_v<U, std::nullopt_t>) {
    return "";
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(valor));
  } else if constexpr (std::is_same_v<U, bool>) {
    return valor ? "verdadeiro" : "falso";
  } else if constexpr (std::is_same_v<U, char>) {
    return std::string(1, valor);
  } else if constexpr (std::is_integral_v<U>) {
    return std::to_string(valor);
  } else if constexpr (requires { valor.has_value(); *valor; }) {
    return valor.has_value() ? texto(*valor) : std::string();
  } else {
    std::ostringstream s;
    s << valor;
    return s.str();
  }
}

// Makes the lenient form of one of the component's text operations: the
// value may be left out, be nothing, a text or any other value.
template <void (_zuvo::Componente::*Operacao)(const std::string&)>
struct _qualquer_valor {
  void operator()() const { (_zuvo::componente().*Operacao)(""); }
  template <class T>
  void operator()(const T& valor) const { (_zuvo::componente().*Operacao)(texto(valor)); }
};

// The twelve codes of a function-key run: "\0" followed by inicio .. inicio+11.
std::array<Tecla, 12> _cria_efes(std::string_view prefixo, int inicio);

}  // namespace detail

inline constexpr detail::_qualquer_valor<&_zuvo::Componente::sintWrite> sintWrite{};
inline constexpr detail::_qualquer_valor<&_zuvo::Componente::sintWriteln> sintWriteln{};
inline constexpr detail::_qualquer_valor<&_zuvo::Componente::write> write{};
inline constexpr detail::_qualquer_valor<&_zuvo::Componente::writeln> writeln{};

// Reads one key; an extended key comes back whole (two bytes). The second
// byte is always read silently. Blocks until a key comes.
Tecla zuvoLeTecla(bool falar = true);

// Makes the real component speak as `ajustes` say (back-end, voice, rate,
// volume). Call before the first operation, in place of the default.
void zuvoConfigura(const AjustesDaFala& ajustes);

// A short soft tick: "still working", during a long wait. Returns once it
// has been played (a few milliseconds). On the program's thread, as every
// call here.
void zuvoTique();

// The key already waiting, whole, read silently without waiting; "" when
// none is. For polling during a long wait, from the wait's progress
// callback on the program's thread.
Tecla zuvoLeTeclaSeHouver();

// Drops the keys typed and not yet read: at the end of a long wait, so
// keys pressed during it (Esc included) answer nothing after it.
void zuvoDescartaTeclas();

// The keys that cut a message short since the last call, oldest first:
// dropped when the next message began, as every such key is, and told here
// so a long wait can still answer one (the space bar).
std::vector<Tecla> zuvoTeclasQueCortaram();

// A line with names in it (file names, paths, setting names): shown as they
// are, and said with every symbol named ("til barra ponto config"), so they
// can be typed from what is heard. The rest reads as ordinary text.
void sintWritelnNomes(const std::string& antes, const std::vector<std::string>& nomes,
                      const std::string& depois = "");
inline void sintWritelnNome(const std::string& antes, const std::string& nome) {
  sintWritelnNomes(antes, {nome});
}

// One of the program's own files or folders (its settings file, its state
// folder, its logs): a message that holds its path in parentheses after the
// words for the place ("A chave foi guardada no arquivo de configuração
// (/home/ana/.config/falatexo/falatexo.conf).") shows it whole and is said
// without it, so it is heard as the place it is rather than spelled. A
// path under such a folder counts as well.
void zuvoCaminhoDoPrograma(const std::string& caminho);

// Reads a secret line (the service's key): nothing of it is shown, spoken,
// logged or kept by the console; it goes straight back to the caller. Each
// character typed gives a soft click (a paste, one), and nothing with no
// voice. Enter ends it, Backspace takes back a character, Ctrl+U clears it,
// Esc gives up (nothing).
std::optional<std::string> zuvoLeSegredo();

// Reads a line as sintReadln does (Ctrl+U clears it); Tab hands the line to
// `completa`, which may change it, have something said, or finish it.
std::string zuvoLeLinhaCompletando(const Completador& completa);

// Runs a script through the component and returns its result unchanged.
std::string zuvoExecutaScript(const std::string& nomeArq, const FuncaoExterna& funcao_externa = {});

// The rest of the component, passed straight through.
void sintInic(int modo, const std::string& opcoes);
void setWindowTitle(const std::string& titulo);
void sintSoletra(const std::string& texto);
std::string sintReadln();
Tecla sintReadKey();
Tecla readKey();
void sintClek();
void sintFim();
int whereX();
int whereY();
void popupMenuCria(int coluna, int linha, int a, int b, int c);
void popupMenuAdiciona(const std::string& chave, const std::string& texto);
// A file's or a folder's name as an entry: said as text (see _zuvo.h).
void popupMenuAdicionaNome(const std::string& chave, const std::string& texto);
int popupMenuSeleciona();
std::string executaScript(const std::string& nomeArq, const std::string& a,
                          const FuncaoExterna& funcao, int b, const std::string& c);
void clrScr();
void clrscr();

// Key codes.
inline const Tecla ENTER = "\x0d";
inline const Tecla TAB = "\x09";
inline const Tecla BACKSPACE = "\x08";
inline const Tecla ESC = "\x1b";
inline const std::array<Tecla, 12> F_ = detail::_cria_efes("F", 59);
inline const std::array<Tecla, 12> CONTROL_F_ = detail::_cria_efes("CONTROL_F", 94);
inline const Tecla &F1 = F_[0], &F2 = F_[1], &F3 = F_[2], &F4 = F_[3], &F5 = F_[4],
                   &F6 = F_[5], &F7 = F_[6], &F8 = F_[7], &F9 = F_[8], &F10 = F_[9],
                   &F11 = F_[10], &F12 = F_[11];
inline const Tecla &CONTROL_F1 = CONTROL_F_[0], &CONTROL_F2 = CONTROL_F_[1],
                   &CONTROL_F3 = CONTROL_F_[2], &CONTROL_F4 = CONTROL_F_[3],
                   &CONTROL_F5 = CONTROL_F_[4], &CONTROL_F6 = CONTROL_F_[5],
                   &CONTROL_F7 = CONTROL_F_[6], &CONTROL_F8 = CONTROL_F_[7],
                   &CONTROL_F9 = CONTROL_F_[8], &CONTROL_F10 = CONTROL_F_[9],
                   &CONTROL_F11 = CONTROL_F_[10], &CONTROL_F12 = CONTROL_F_[11];
inline const Tecla ALT_F1 = std::string("\0\x68", 2);
inline const Tecla HOME = std::string("\0\x47", 2);
inline const Tecla CIMA = std::string("\0\x48", 2);
inline const Tecla PAGEUP = std::string("\0\x49", 2);
inline const Tecla ESQUERDA = std::string("\0\x4b", 2);
inline const Tecla DIREITA = std::string("\0\x4d", 2);
inline const Tecla END = std::string("\0\x4f", 2);
inline const Tecla BAIXO = std::string("\0\x50", 2);
inline const Tecla PAGEDOWN = std::string("\0\x51", 2);
inline const Tecla INSERT = std::string("\0\x52", 2);
inline const Tecla DELETE = std::string("\0\x53", 2);

// Colours.
inline constexpr int BLACK = 0, BLUE = 1, GREEN = 2, CYAN = 3, RED = 4, MAGENTA = 5,
                     BROWN = 6, LIGHTGRAY = 7, DARKGRAY = 8, LIGHTBLUE = 9,
                     LIGHTGREEN = 10, LIGHTCYAN = 11, LIGHTRED = 12, LIGHTMAGENTA = 13,
                     YELLOW = 14, WHITE = 15;

}  // namespace zuvo
