/*
 * Implements the console facade by forwarding each call to the component that _zuvo::componente()
 * returns. zuvoConfigura swaps in a real component built from the speech settings, so calls made
 * after it reach that component. zuvoLeTecla reads the second byte of an extended key so callers
 * get whole keys, and _cria_efes builds the function-key codes used by the header's key constants.
 */
#include "console/zuvo.h"

#include "console/soletra.h"

namespace zuvo {

namespace detail {

// The prefix is ignored. Entry i-1 holds "\0" followed by the code i-1+inicio, so inicio 59 gives
// codes 59 for F1 through 70 for F12.
std::array<Tecla, 12> _cria_efes(std::string_view /*prefixo*/, int inicio) {
  std::array<Tecla, 12> run;
  for (int i = 1; i <= 12; ++i) {
    // The leading '\0' marks an extended key, and the code byte follows it.
    run[i - 1] = Tecla{'\0', static_cast<char>(i - 1 + inicio)};
  }
  return run;
}

}  // namespace detail

Tecla zuvoLeTecla(bool falar) {
  // falar picks the speaking reader; otherwise the key is read silently.
  Tecla tecla = falar ? _zuvo::componente().sintReadKey() : _zuvo::componente().readKey();
  // A lone "\0" means an extended key whose code byte is still waiting. That byte is read silently
  // and appended, so two bytes come back. std::string(1, '\0') is used because the literal "\0"
  // would compare as an empty string.
  if (tecla == std::string(1, '\0')) tecla += _zuvo::componente().readKey();
  return tecla;
}

void zuvoConfigura(const AjustesDaFala& ajustes) {
  // Replaces whatever component was installed before.
  _zuvo::instala(_zuvo::criaComponenteReal(ajustes));
}

void sintWritelnNomes(const std::string& antes, const std::vector<std::string>& nomes, const std::string& depois) {
  _zuvo::componente().sintWritelnNomes(antes, nomes, depois);
}

void zuvoCaminhoDoPrograma(const std::string& caminho) { _zuvo::caminhoDoPrograma(caminho); }

std::optional<std::string> zuvoLeSegredo() { return _zuvo::componente().leSegredo(); }

std::string zuvoLeLinhaCompletando(const Completador& completa) {
  return _zuvo::componente().sintReadlnCompletando(completa);
}

void zuvoTique() { _zuvo::componente().sintTique(); }

Tecla zuvoLeTeclaSeHouver() { return _zuvo::componente().leTeclaSeHouver(); }

void zuvoDescartaTeclas() { _zuvo::componente().descartaTeclas(); }

std::vector<Tecla> zuvoTeclasQueCortaram() { return _zuvo::componente().teclasQueCortaram(); }

std::string zuvoExecutaScript(const std::string& nomeArq, const FuncaoExterna& funcao_externa) {
  // Passes empty text for the second and last arguments, and 1 for the count.
  return _zuvo::componente().executaScript(nomeArq, "", funcao_externa, 1, "");
}

void sintInic(int modo, const std::string& opcoes) { _zuvo::componente().sintInic(modo, opcoes); }
void setWindowTitle(const std::string& titulo) { _zuvo::componente().setWindowTitle(titulo); }
void sintSoletra(const std::string& texto) { _zuvo::componente().sintSoletra(texto); }
std::string sintReadln() { return _zuvo::componente().sintReadln(); }
Tecla sintReadKey() { return _zuvo::componente().sintReadKey(); }
Tecla readKey() { return _zuvo::componente().readKey(); }
void sintClek() { _zuvo::componente().sintClek(); }
void sintFim() { _zuvo::componente().sintFim(); }
int whereX() { return _zuvo::componente().whereX(); }
int whereY() { return _zuvo::componente().whereY(); }
void popupMenuCria(int coluna, int linha, int a, int b, int c) {
  _zuvo::componente().popupMenuCria(coluna, linha, a, b, c);
}
void popupMenuAdiciona(const std::string& chave, const std::string& texto) {
  _zuvo::componente().popupMenuAdiciona(chave, texto);
}
void popupMenuAdicionaNome(const std::string& chave, const std::string& texto) {
  _zuvo::componente().popupMenuAdicionaNome(chave, texto);
}
int popupMenuSeleciona() { return _zuvo::componente().popupMenuSeleciona(); }
std::string executaScript(const std::string& nomeArq, const std::string& a,
                          const FuncaoExterna& funcao, int b, const std::string& c) {
  return _zuvo::componente().executaScript(nomeArq, a, funcao, b, c);
}
void clrScr() { _zuvo::componente().clrScr(); }
// Lower-case name for the same operation.
void clrscr() { clrScr(); }

}  // namespace zuvo
