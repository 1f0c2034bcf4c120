// System errors said in Portuguese: the C library's own texts follow the
// locale, which on most machines gives English.
#pragma once

#include <string>

// What errno value `erro` means, in Portuguese ("não há espaço livre no
// disco", "permissão negada"), for the messages a user hears.
std::string textoDoErro(int erro);
