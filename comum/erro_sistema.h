// System errors said in Portuguese: the C library's own texts follow the
// locale, which on most machines gives English.
// Threads: nothing here keeps state; any thread may call it.
#pragma once

#include <string>
#include <string_view>

#include "comum/falha.h"

namespace comum {

// What errno value `erro` means, in Portuguese ("não há espaço livre no
// disco", "permissão negada"), for the messages a user hears.
std::string textoDoErro(int erro);

// "Não foi possível <acao> <arquivo>: <causa>.", the one sentence that
// says which file could not be used and why.
std::string naoFoiPossivel(std::string_view acao, std::string_view arquivo, std::string_view causa);
// The same with textoDoErro(erro) as the cause.
std::string naoFoiPossivel(std::string_view acao, std::string_view arquivo, int erro);

// Those sentences as a Falha of kind ErroDeArquivo, for the caller to throw.
Falha erroDeArquivo(std::string_view acao, std::string_view arquivo, std::string_view causa);
Falha erroDeArquivo(std::string_view acao, std::string_view arquivo, int erro);

}  // namespace comum
