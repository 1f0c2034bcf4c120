// The user's phrase file: words and names the service should expect
// (a lecturer's surname, "capitanias hereditárias"), sent with every
// request as phrase hints, within the limits Google documents for v1.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace frases {

// Google's limits for the phrases of one request, in characters (code points).
inline constexpr std::size_t kMaximoDeFrases = 5000;
inline constexpr std::size_t kCaracteresPorFrase = 100;
inline constexpr std::size_t kCaracteresNoTotal = 100000;
// A file larger than this is not read: no phrase list is that long.
inline constexpr std::size_t kMaximoDoArquivo = 64 * 1024;

// The phrases of `conteudo` (the text of the file at `caminho`), one a line,
// trimmed: a UTF-8 byte-order mark is skipped, blank lines and lines
// starting with "#" ignored. A line that is not UTF-8, or is over a limit,
// is left out with one line in `avisos` naming it (once the count or the
// total is reached, one line names where the rest begins).
std::vector<std::string> interpreta(const std::string& conteudo, const std::string& caminho,
                                    std::vector<std::string>& avisos);

// Reads the file: none at all is no problem and no warning; one that cannot
// be read, is not a regular file or is over kMaximoDoArquivo gives one line
// in `avisos` and no phrases. Never blocks on a FIFO, never throws.
std::vector<std::string> le(const std::string& caminho, std::vector<std::string>& avisos);

}  // namespace frases
