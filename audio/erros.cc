/*
 * Builds the toolkit's audio failures, all thrown as Falha of kind ErroDeAudio, translates
 * libsndfile error codes into causes, and provides escala, which converts between frames and
 * milliseconds without overflow.
 */
#include "audio/erros.h"

#include <sndfile.h>

#include "comum/erro_sistema.h"

using comum::Falha;
using comum::TipoDeFalha;

namespace audio {

void falhaDeAudio(const std::string& mensagem) { throw Falha(TipoDeFalha::ErroDeAudio, mensagem); }

void falhaDanificado(const std::string& arquivo, const std::string& causa) {
  falhaDeAudio("O arquivo " + arquivo + " está danificado: " + causa + ".");
}

// Codes not listed here get a generic cause saying the audio data could not be read.
std::string causaDoSndfile(int erro) {
  switch (erro) {
    case SF_ERR_UNRECOGNISED_FORMAT: return "o formato não foi reconhecido";
    case SF_ERR_MALFORMED_FILE: return "o cabeçalho está malformado";
    case SF_ERR_UNSUPPORTED_ENCODING: return "a codificação do áudio não é suportada";
    default: return "os dados de áudio não puderam ser lidos";
  }
}

// Splitting `a` into a / c and a % c keeps each product small: a = 1500, b = 44100, c = 1000 gives
// 44100 + 22050 = 66150.
long long escala(long long a, long long b, long long c) { return a / c * b + a % c * b / c; }

void exigeFormatoPlausivel(const std::string& arquivo, long long taxa, long long canais) {
  if (taxa < kTaxaMinima || taxa > kTaxaMaxima)
    falhaDanificado(arquivo, "o cabeçalho indica uma taxa impossível de " + std::to_string(taxa) + " Hz");
  if (canais < 1 || canais > 64)
    falhaDanificado(arquivo, "o cabeçalho indica " + std::to_string(canais) + " canais");
}

}  // namespace audio
