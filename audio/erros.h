// How the toolkit fails: "ErroDeAudio" when the recording itself is at
// fault, "ErroDeArquivo" (comum::erroDeArquivo) when the system is (disk,
// permissions, folders).
// Messages are heard by the user, so each is one sentence in Portuguese that
// names the file and its cause.
#pragma once

#include <string>

#include "comum/falha.h"

namespace audio {

[[noreturn]] void falhaDeAudio(const std::string& mensagem);

// "O arquivo <arquivo> está danificado: <causa>." as "ErroDeAudio".
[[noreturn]] void falhaDanificado(const std::string& arquivo, const std::string& causa);

// libsndfile's error numbers, in Portuguese.
std::string causaDoSndfile(int erro);

// floor(a * b / c) without overflowing for any frame count a file can hold.
long long escala(long long a, long long b, long long c);

// Sample rates a real recording can have; anything else is a damaged header.
constexpr int kTaxaMinima = 1000;
constexpr int kTaxaMaxima = 384000;
// Rejects a rate or channel count no real recording has.
void exigeFormatoPlausivel(const std::string& arquivo, long long taxa, long long canais);

}  // namespace audio
