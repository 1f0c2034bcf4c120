// Choosing recordings without typing whole names: which files are
// recordings, the order a person expects them in, and what Tab does at the
// name prompt.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "console/zuvo.h"

namespace escolha {

// Whether the name ends in an extension of a recording the program reads
// (".wav", ".MP3", ".opus", ...), in any letter case.
bool ehGravacao(const std::string& nome);

// Natural order: runs of digits compare as numbers ("Aula 2" before
// "Aula 10"), letters without regard to case or accents ("Ábaco" between
// "abacate" and "abelha"); ties go by accents, then by the bytes.
bool antesNaturalmente(const std::string& a, const std::string& b);

// The folder `pasta` names, each of its components matched in any letter
// case or accent encoding (nomes::chave) when it is not found as written
// (only a unique match counts); nothing when there is none.
std::optional<std::string> localizaPasta(const std::string& pasta);

// The recordings of `pasta` ("" for the current folder) by name as on
// disk, in natural order, without the WAVs this program made from an MP3
// beside them. Nothing when the folder cannot be read.
std::vector<std::string> gravacoesDaPasta(const std::string& pasta);

// `nomes` in a menu at the cursor, each read as a name, with `ultima` (when
// not empty) as a plain last entry: the index chosen (nomes.size() for
// `ultima`), nothing on Esc.
std::optional<std::size_t> escolheNome(const std::vector<std::string>& nomes, const std::string& ultima = "");

// What Tab does to a non-empty `linha`: among the recordings and folders
// (with a trailing "/") of the folder the line names, those whose name
// begins with the line's last component, character by character whatever
// the case and the accents ("historia" finds "História.mp3";
// nomes::letras). One: the line becomes it. Several: the line gets their
// common beginning, which is told ("Agora está escrito: " and the line, or
// "Nada a completar." when it did not grow), then how many they are and
// the first five names, shown whole and said from where the line ends; a
// Tab right after opens the list of them all (a recording chosen there is
// taken at once, a folder goes on the line). None: a sound and "Nenhum
// arquivo de áudio começa com ".
zuvo::Completacao completa(const std::string& linha);

}  // namespace escolha
