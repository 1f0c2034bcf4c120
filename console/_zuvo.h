// The speech console component: voice, window and keyboard of a program.
// Programs reach it through the facade in zuvo.h; this header is what the
// facade passes every operation to.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/ajustes_da_fala.h"

namespace _zuvo {

// A script's external function: takes the argument text a script passes and
// returns a text the script may use. Empty means "nothing".
using FuncaoExterna = std::function<std::string(const std::string&)>;

// One line of what Tab tells: `antes`, the names joined by ", " (said with
// every symbol named, as sintWritelnNomes says them), then `depois`.
// `falados`, when there are any, are said in place of `nomes`, which the
// screen shows.
struct AvisoDeCompletacao {
  std::string antes;
  std::vector<std::string> nomes;
  std::string depois;
  std::vector<std::string> falados;
};

// What Tab does to a line being read, as the program decides it: the
// console knows lines and keys, the program knows what they name.
struct Completacao {
  std::string linha;  // the line's text from now on
  // Shown each on a line of its own, the line shown again after them, then
  // said in order (a key cuts them all short).
  std::vector<AvisoDeCompletacao> avisos;
  bool falaLinha = false;  // the new line is said, as a name (a name completed whole)
  bool som = false;        // a short sound first (nothing fits)
  bool aceita = false;     // the line is finished, as if Enter had been pressed
  // What Tab does when it is the very next key; none: it completes again.
  std::function<Completacao(const std::string& linha)> aoRepetir;
};
using Completador = std::function<Completacao(const std::string& linha)>;

// Every operation blocks until done. The real component opens its terminal
// at the first operation and throws comum::Falha of kind ErroDoTerminal
// when there is none (started from a launcher or a script); what fails in
// speech or sound never throws. Texts are UTF-8. Key reads return one
// byte; an extended key gives "\0" first and its code byte on the next read.
// A component is not thread-safe: all its operations come from one thread
// (the program's; see zuvo.h).
class Componente {
 public:
  virtual ~Componente() = default;

  virtual void sintInic(int modo, const std::string& opcoes) = 0;
  virtual void setWindowTitle(const std::string& titulo) = 0;
  virtual void sintWrite(const std::string& texto) = 0;
  virtual void sintWriteln(const std::string& texto) = 0;
  virtual void write(const std::string& texto) = 0;
  virtual void writeln(const std::string& texto) = 0;
  virtual void sintSoletra(const std::string& texto) = 0;
  // A line with names in it (file names, paths, setting names): shown as
  // `antes`, the names joined by ", ", then `depois`; the names are said
  // with every symbol named, so they can be typed from what is heard.
  virtual void sintWritelnNomes(const std::string& antes, const std::vector<std::string>& nomes,
                                const std::string& depois) {
    std::string linha = antes;
    for (std::size_t i = 0; i < nomes.size(); ++i) linha += (i ? ", " : "") + nomes[i];
    sintWriteln(linha + depois);
  }
  virtual std::string sintReadln() = 0;
  // sintReadln where Tab asks `completa` what to do with the line. Without
  // line editing of its own, a component reads a plain line.
  virtual std::string sintReadlnCompletando(const Completador& completa) {
    (void)completa;
    return sintReadln();
  }
  virtual std::string sintReadKey() = 0;
  virtual std::string readKey() = 0;
  virtual void sintClek() = 0;
  virtual void sintFim() = 0;
  virtual int whereX() = 0;  // 1-based column
  virtual int whereY() = 0;  // 1-based row
  virtual void popupMenuCria(int coluna, int linha, int a, int b, int c) = 0;
  virtual void popupMenuAdiciona(const std::string& chave, const std::string& texto) = 0;
  // An entry that is a name (a file's, or a folder's ending in "/"): shown
  // as it is, and said as text, as the speech engine reads it, without its
  // extension unless another entry differs from it only there.
  virtual void popupMenuAdicionaNome(const std::string& chave, const std::string& texto) {
    popupMenuAdiciona(chave, texto);
  }
  // Says and shows "Lista com N itens. Use as setas e Enter, ou Esc para
  // voltar.", then each entry the user moves to, followed by its place
  // ("3 de 13"). The arrows stop at the ends with a click, Home and End go
  // to them, Page Up and Page Down move by a screenful, and a letter jumps
  // to the next entry starting with it. Returns the 1-based position of the
  // chosen entry; 0 when the user leaves with Esc or the input ends.
  virtual int popupMenuSeleciona() = 0;
  // Runs a script file; returns what the script returns ("" if nothing).
  // Throws ErroDeScript for a missing file or a bad line.
  virtual std::string executaScript(const std::string& nomeArq, const std::string& a,
                                    const FuncaoExterna& funcao, int b,
                                    const std::string& c) = 0;
  virtual void clrScr() = 0;

  // A short soft tick, quieter than sintClek's click: "still working".
  virtual void sintTique() = 0;
  // The key already waiting, whole (two bytes for an extended key), taken
  // silently and without waiting; "" when none is waiting.
  virtual std::string leTeclaSeHouver() = 0;
  // The keys that cut a message short and were dropped when the next one
  // began (see sintWriteln), taken, oldest first; none when there were
  // none. For a long wait, to which a key that cut a message still
  // speaks.
  virtual std::vector<std::string> teclasQueCortaram() { return {}; }
  // Drops every key typed and not yet read, so none answers a later
  // question by accident.
  virtual void descartaTeclas() {
    while (!leTeclaSeHouver().empty()) {
    }
  }
  // A secret line (a password, a key): nothing typed is shown or spoken,
  // and the line is kept nowhere but in what is returned. Enter ends it;
  // Backspace takes back the last character; Esc, or the input ending,
  // gives up (nothing). A component without a keyboard of its own gives up.
  virtual std::optional<std::string> leSegredo() { return std::nullopt; }
};

// The component in use. The first call makes the real one (window on
// /dev/tty, speech as the default settings say) unless another was installed.
// componente and instala keep one process-wide slot without a lock: the
// program's thread only.
Componente& componente();

// The real component, speaking as the user's settings say.
std::unique_ptr<Componente> criaComponenteReal(const AjustesDaFala& ajustes = {});

// Replaces the component in use, for tests and for programs that bring
// their own terminal or sound. Returns the previous one (may be null).
std::unique_ptr<Componente> instala(std::unique_ptr<Componente> novo);

}  // namespace _zuvo
