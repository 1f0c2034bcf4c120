// The command line: what the program was asked to do, read before anything
// else starts, so that help, version and a wrong option need no terminal
// and leave nothing behind.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace opcoes {

enum class Acao {
  Executa,      // start as usual
  Ajuda,        // -h, --help
  Versao,       // -V, --version
  Desconhecida, // an option the program does not know
};

struct Chamada {
  Acao acao = Acao::Executa;
  std::string desconhecida;        // the unknown option, as typed
  std::vector<std::string> arquivos;  // the file names, in order
};

// Reads the arguments that follow the program's name. Options and names may
// mix; "--" ends the options, and "-" alone is a name. The first of help,
// version or an unknown option decides, and reading stops there.
Chamada interpreta(const std::vector<std::string>& argumentos);

// "Uso: falatexo [OPÇÕES] [ARQUIVO...]" and what follows it.
std::string textoDeAjuda();

// The program's version, as the project gives it: "2.1".
const char* versao();

// "falatexo " and the version: "falatexo 2.1".
std::string textoDeVersao();

// Does what help, version or an unknown option ask (standard output or
// standard error, nothing else) and returns the exit status; nullopt when
// the program is to start.
std::optional<int> atende(const Chamada& chamada);

}  // namespace opcoes
