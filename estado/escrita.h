// A record replaced whole or not at all, so a run killed halfway through a
// write never leaves half a record behind.
#pragma once

#include <string>

namespace estado {

// Writes `conteudo` to `caminho` so that a reader sees either the old file
// or the whole new one: a temporary beside it, synced, then renamed. Two
// writers at once each land whole, the later winning; callers that must
// not lose an update hold the record's Trava around read and write.
// Throws Falha "ErroDeArquivo". May run on any thread.
void escreveAtomico(const std::string& caminho, const std::string& conteudo);

}  // namespace estado
