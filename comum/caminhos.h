// Paths taken apart and made whole: pure string work but for absoluto,
// which asks the file system. Every function may run on any thread.
#pragma once

#include <string>

namespace comum {

// A path cut at its last "/": `pasta` up to and with that slash ("" when
// there is none), `nome` after it ("" when the path ends in a slash).
struct PartesDoCaminho {
  std::string pasta;
  std::string nome;
};
PartesDoCaminho separa(const std::string& caminho);

// The folder that holds `caminho`, to be opened: "." for a bare name, "/"
// for a name at the root, else all before the last "/".
std::string pastaDe(const std::string& caminho);

// `caminho` made absolute against the working directory, its folder
// resolved (links, "..") so one file always gets one name; the name itself
// is kept as it is. A folder that cannot be resolved leaves the path as it
// is when absolute, else joined to the working directory. Throws nothing
// but std::bad_alloc.
std::string absoluto(const std::string& caminho);

}  // namespace comum
