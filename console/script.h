// Scripts: console operations written one per line in a text file, run by
// the component itself (never by a shell).
//
// A line is a command word, then (after spaces) its text, taken as it is up
// to the end of the line. Blank lines and lines whose first visible
// character is '#' are skipped. Commands:
//
//   mostra TEXTO    shows TEXTO and ends the line (silent)
//   escreve TEXTO   shows TEXTO without ending the line (silent)
//   fala TEXTO      shows and speaks TEXTO as a line
//   soletra TEXTO   spells TEXTO character by character
//   clique          a click
//   pausa N         waits N milliseconds (a whole number, 0 or more)
//   chama TEXTO     calls the program's external function with TEXTO; its
//                   answer becomes the script's result so far
//   retorna TEXTO   ends the script with TEXTO as its result
//
// Example:
//   # greeting
//   fala Bem-vindo.
//   pausa 500
//   chama versao
//   retorna pronto
//
// The whole file is checked before anything runs, so a bad line never
// leaves a script half done.
#pragma once

#include <stdexcept>
#include <string>

#include "console/_zuvo.h"

namespace _zuvo {

// A script that cannot run: "roteiro.txt:3: comando desconhecido: xyz".
// linha() is 0 when the file itself is the problem.
struct ErroDeScript : std::runtime_error {
  ErroDeScript(const std::string& arquivo, int linha, const std::string& motivo);
  const std::string& arquivo() const { return arquivo_; }
  int linha() const { return linha_; }

 private:
  std::string arquivo_;
  int linha_;
};

// Runs the script in nomeArq on c. Returns the text of `retorna`, else the
// last answer of the external function, else "". `funcao` is called on the
// caller's thread, between the script's own calls on c.
std::string executaScriptEm(Componente& c, const std::string& nomeArq,
                            const FuncaoExterna& funcao);

}  // namespace _zuvo
