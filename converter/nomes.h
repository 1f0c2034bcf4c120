// File names: how a typed name is normalised and found, and the names the
// program derives from it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace nomes {

// The whole text in lower case by Unicode rules (accented capitals
// included); nothing else changes. Bytes that are not UTF-8 stay as they are.
std::string minusculas(const std::string& texto);

// One character of a name as a reader sees it (a letter with its accents,
// however they are encoded): its form for comparing, the same without its
// accents (for finding and ordering names as people say them), and how many
// bytes of the name it takes.
struct Letra {
  std::string chave;
  std::string semAcento;
  std::size_t bytes = 0;
};

// The characters of `nome`, each compared in Unicode's composed form (NFC)
// and case-folded, so "Ó", "ó" and "o" followed by a combining acute all
// give one key, and "o" their key without accents. A byte that is not
// UTF-8 is a character of its own, whose keys no real character has.
std::vector<Letra> letras(const std::string& nome);

// The keys without accents of all of `nome`'s characters joined: names are
// put in order and found by Tab by it, as "Ábaco" sits between "abacate"
// and "abelha".
std::string chaveSemAcentos(const std::string& nome);

// The keys of all of `nome`'s characters joined: two names with the same
// key differ only in case or in how their accents are encoded.
std::string chave(const std::string& nome);

// Whether `caminho` is a folder (a link to one included).
bool ehPasta(const std::string& caminho);

// The recordings a typed name stands for, as paths that name them on disk.
// A regular file named exactly so, byte for byte, is the only one; failing
// that, each component of the path is taken as written when it names a
// folder (or, last, a regular file) and otherwise matched by its key, so
// every file the name reaches in other capitals or accent encodings is
// given, in byte order. Empty when none is; several when the name cannot
// tell them apart.
std::vector<std::string> localiza(const std::string& digitado);

// The entries of `pasta` (the working folder when empty) whose key is
// `nome`'s and that `aceita`, given the entry's name, accepts (any entry
// without it). Nothing when the folder cannot be read.
std::vector<std::string> entradasEquivalentes(const std::string& pasta, const std::string& nome,
                                              const std::function<bool(const std::string&)>& aceita = nullptr);

// What is said when a name matches `quantos` recordings that differ only in
// case or accents, before they are offered or named.
std::string avisoDeIguais(std::size_t quantos);

// `caminho` up to, not including, its last "." followed by ".txt"; a name
// whose last "." lies in a folder name, or has none, gets ".txt" appended.
std::string caminhoDoTexto(const std::string& caminho);
// The same with `extensao` (such as ".srt") in place of ".txt".
std::string caminhoCom(const std::string& caminho, const std::string& extensao);


}  // namespace nomes
