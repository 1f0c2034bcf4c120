#include "converter/relato.h"

#include "comum/falha.h"
#include "comum/log.h"
#include "console/zuvo.h"

using comum::falhaEmPalavras;
using comum::registraNoLog;

namespace relato {

namespace {

// A Falha's message names what failed and why; any other exception's text
// is the library's, so its kind is said in words instead.
std::string causa(const std::exception& e) {
  if (dynamic_cast<const comum::Falha*>(&e)) return e.what();
  std::string palavras = falhaEmPalavras(e);
  if (!palavras.empty() && palavras[0] >= 'a' && palavras[0] <= 'z') palavras[0] = static_cast<char>(palavras[0] - 'a' + 'A');
  return palavras + ".";
}

}  // namespace

void falaDetalhes(const std::exception& e) { falaFalha("", e); }

void falaFalha(const std::string& oQue, const std::exception& e) {
  registraNoLog("Falha relatada", e);
  zuvo::sintWriteln(oQue.empty() ? causa(e) : oQue + " " + causa(e));
}

void falaAudioIlegivel(const std::exception& e) { falaFalha("Não foi possível ler o arquivo de áudio.", e); }

void falaNaoEncontrado() {
  zuvo::sintWriteln("arquivo especificado não foi encontrado.");
  zuvo::sintWriteln(
      "Se você baixou este áudio do YouTube ou de outra plataforma, pode ser que o nome esteja "
      "com algum símbolo que o programa não pode reconhecer. Tente trocar o nome do arquivo.");
}

}  // namespace relato
