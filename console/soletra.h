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

}  // namespace _zuvo
