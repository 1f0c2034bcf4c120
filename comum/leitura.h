// A small file read whole, for records a program keeps for itself. May run
// on any thread.
#pragma once

#include <optional>
#include <string>

namespace comum {

// The whole file at `caminho`; nothing when it does not exist. Opened
// without blocking, so a FIFO at the name cannot hold the caller up.
// Throws Falha "ErroDeArquivo" for any other failure.
std::optional<std::string> leArquivo(const std::string& caminho);

}  // namespace comum
