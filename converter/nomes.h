// File names: how a typed name is normalised and found, and the names the
// program derives from it.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace nomes {

// The whole text in lower case by Unicode rules (accented capitals
// included); nothing else changes. Bytes that are not UTF-8 stay as they are.
std::string minusculas(const std::string& texto);

// The regular file a name refers to. Linux names are case-sensitive while
// the program lower-cases what is typed, so when `minusculo` names no file
// the typed name is tried, then each path component is matched without
// regard to case (only a unique match counts). Empty when nothing is found.
std::optional<std::string> localiza(const std::string& minusculo, const std::string& digitado);

// The one entry of `pasta` (the working folder when empty) whose name in
// lower case is `procurado` and that `aceita`, given the entry's name,
// accepts (any entry without it); nothing when none or several are.
std::optional<std::string> entradaSemCaixa(const std::string& pasta, const std::string& procurado,
                                           const std::function<bool(const std::string&)>& aceita = nullptr);

// `caminho` up to, not including, its last "." followed by ".txt"; a name
// whose last "." lies in a folder name, or has none, gets ".txt" appended.
std::string caminhoDoTexto(const std::string& caminho);
// The same with `extensao` (such as ".srt") in place of ".txt".
std::string caminhoCom(const std::string& caminho, const std::string& extensao);


}  // namespace nomes
