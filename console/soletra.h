// What spelling a text says, one name per character.
#pragma once

#include <string>
#include <vector>

namespace _zuvo {

// One entry per character (a letter with its combining accents counts as
// one): letters and digits as they are, spaces and punctuation by their
// Portuguese names. "2.1" gives {"2", "ponto", "1"}.
std::vector<std::string> nomesParaSoletrar(const std::string& texto);

// The characters themselves, one entry each (a letter with its combining
// accents counts as one); carriage returns and broken bytes are left out.
std::vector<std::string> caracteresParaSoletrar(const std::string& texto);

// How a name (a file name, a path, a setting's name) is said so that it can
// be typed from what is heard: letters, digits and spaces as they are, every
// other character by its Portuguese name. "~/.config" gives
// "til barra ponto config"; "chave_google", "chave sublinhado google".
std::string falaDeNome(const std::string& nome);

// The Portuguese name of a space or punctuation character; any other
// character as it is.
std::string nomeDoCaractere(const std::string& caractere);

// Names one of the program's own files or folders (its settings file, its
// state folder, its logs), kept for the rest of the run. The console's
// thread only.
void caminhoDoPrograma(const std::string& caminho);

// `texto` as it is said: each of the program's own paths that stands in
// parentheses after the words for its place (" (/home/ana/.config/
// falatexo/falatexo.conf)"), or a path under one of its folders, is left
// out, parentheses and the space before them included. The rest as it is.
std::string semCaminhosDoPrograma(const std::string& texto);

}  // namespace _zuvo
