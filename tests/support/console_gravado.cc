/*
 * Records every call on the speech console as "operation:argument" and answers reads from queues
 * the test fills. sintReadln, sintReadKey, readKey and popupMenuSeleciona pop the front of their
 * queue and throw SemMaisEntrada when it is empty, so a test that feeds too little input fails
 * instead of hanging. leTeclaSeHouver instead returns "" while nothing is available.
 * ComConsoleGravado installs a fresh recorder for a scope and reinstalls the previous component
 * when it ends.
 */
#include "support/console_gravado.h"

namespace teste {

// rfind(prefixo, 0) == 0 is a starts-with test, so "sintWriteln:Olá" yields "Olá" and all other
// calls are skipped.
std::vector<std::string> ConsoleGravado::falas() const {
  std::vector<std::string> textos;
  const std::string prefixo = "sintWriteln:";
  for (const auto& c : chamadas) {
    if (c.rfind(prefixo, 0) == 0) textos.push_back(c.substr(prefixo.size()));
  }
  return textos;
}

void ConsoleGravado::sintInic(int modo, const std::string& opcoes) {
  chamadas.push_back("sintInic:" + std::to_string(modo) + "," + opcoes);
}
void ConsoleGravado::setWindowTitle(const std::string& t) { chamadas.push_back("setWindowTitle:" + t); }
void ConsoleGravado::sintWrite(const std::string& t) { chamadas.push_back("sintWrite:" + t); }
void ConsoleGravado::sintWriteln(const std::string& t) { chamadas.push_back("sintWriteln:" + t); }
void ConsoleGravado::write(const std::string& t) { chamadas.push_back("write:" + t); }
void ConsoleGravado::writeln(const std::string& t) { chamadas.push_back("writeln:" + t); }
void ConsoleGravado::sintSoletra(const std::string& t) { chamadas.push_back("sintSoletra:" + t); }

std::string ConsoleGravado::sintReadln() {
  if (linhas.empty()) throw SemMaisEntrada("sintReadln sem linha na fila");
  std::string linha = linhas.front();
  linhas.pop_front();
  chamadas.push_back("sintReadln:" + linha);
  return linha;
}

// sintReadKey and readKey share this one queue, so queued keys are consumed in order across both.
// A call is recorded only after a key is taken, so a failed read leaves no entry.
std::string ConsoleGravado::tecla(const char* operacao) {
  if (teclas.empty()) throw SemMaisEntrada(std::string(operacao) + " sem tecla na fila");
  std::string t = teclas.front();
  teclas.pop_front();
  chamadas.push_back(std::string(operacao) + ":" + t);
  return t;
}
std::string ConsoleGravado::sintReadKey() { return tecla("sintReadKey"); }
std::string ConsoleGravado::readKey() { return tecla("readKey"); }

void ConsoleGravado::sintClek() { chamadas.push_back("sintClek:"); }
void ConsoleGravado::sintFim() { chamadas.push_back("sintFim:"); }
// A fixed cursor position, whatever has been written.
int ConsoleGravado::whereX() { return 1; }
int ConsoleGravado::whereY() { return 5; }

// Clearing here keeps entradasDoMenu to the items of the latest menu only.
void ConsoleGravado::popupMenuCria(int coluna, int linha, int a, int b, int c) {
  entradasDoMenu.clear();
  chamadas.push_back("popupMenuCria:" + std::to_string(coluna) + "," + std::to_string(linha) + "," +
                     std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c));
}
void ConsoleGravado::popupMenuAdiciona(const std::string& chave, const std::string& texto) {
  entradasDoMenu.push_back(texto);
  chamadas.push_back("popupMenuAdiciona:" + chave + "," + texto);
}
int ConsoleGravado::popupMenuSeleciona() {
  if (escolhas.empty()) throw SemMaisEntrada("popupMenuSeleciona sem escolha na fila");
  int escolha = escolhas.front();
  escolhas.pop_front();
  chamadas.push_back("popupMenuSeleciona:" + std::to_string(escolha));
  return escolha;
}

// With a function, returns its answer for the file name; without one, returns the fixed
// "resultado".
std::string ConsoleGravado::executaScript(const std::string& nomeArq, const std::string& a,
                                          const _zuvo::FuncaoExterna& funcao, int b,
                                          const std::string& c) {
  chamadas.push_back("executaScript:" + nomeArq + "," + a + "," + (funcao ? "funcao" : "nada") +
                     "," + std::to_string(b) + "," + c);
  return funcao ? funcao(nomeArq) : "resultado";
}

void ConsoleGravado::clrScr() { chamadas.push_back("clrScr:"); }
void ConsoleGravado::sintTique() { chamadas.push_back("sintTique:"); }
// Returns "" while the queue is empty or teclasDigitadas reports nothing typed yet. Only a key
// actually returned is recorded.
std::string ConsoleGravado::leTeclaSeHouver() {
  if (teclasNaEspera.empty() || (teclasDigitadas && !teclasDigitadas())) return "";
  std::string t = teclasNaEspera.front();
  teclasNaEspera.pop_front();
  chamadas.push_back("leTeclaSeHouver:" + t);
  return t;
}

// console is declared before anterior_, so it is bound first, and &console is the new object when
// ownership passes to instala.
ComConsoleGravado::ComConsoleGravado()
    : console(*new ConsoleGravado),
      anterior_(_zuvo::instala(std::unique_ptr<_zuvo::Componente>(&console))) {}

ComConsoleGravado::~ComConsoleGravado() { _zuvo::instala(std::move(anterior_)); }

}  // namespace teste
