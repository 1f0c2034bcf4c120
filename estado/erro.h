// The failure every record of this room throws when the file system says
// no: one shape of message for them all. Internal to the room.
#pragma once

#include <string>

namespace estado {

// Throws Falha "ErroDeArquivo": "`oQue` `caminho`: <errno's text>."
[[noreturn]] void falhaDeArquivo(const std::string& oQue, const std::string& caminho, int erro);

}  // namespace estado
