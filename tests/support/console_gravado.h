// A speech console that records what reaches it and answers reads from
// queues, for tests of code above the facade.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/_zuvo.h"

namespace teste {

class ConsoleGravado : public _zuvo::Componente {
 public:
  // Every call as "operation:argument" ("sintWriteln:Olá", "readKey:").
  std::vector<std::string> chamadas;
  std::deque<std::string> linhas;  // what sintReadln returns, in order
  std::deque<std::string> teclas;  // one byte each, for sintReadKey and readKey
  std::deque<int> escolhas;        // what popupMenuSeleciona returns
  std::vector<std::string> entradasDoMenu;

  // The texts passed to sintWriteln, in order.
  std::vector<std::string> falas() const;

  void sintInic(int modo, const std::string& opcoes) override;
  void setWindowTitle(const std::string& titulo) override;
  void sintWrite(const std::string& texto) override;
  void sintWriteln(const std::string& texto) override;
  void write(const std::string& texto) override;
  void writeln(const std::string& texto) override;
  void sintSoletra(const std::string& texto) override;
  std::string sintReadln() override;
  std::string sintReadKey() override;
  std::string readKey() override;
  void sintClek() override;
  void sintFim() override;
  int whereX() override;
  int whereY() override;
  void popupMenuCria(int coluna, int linha, int a, int b, int c) override;
  void popupMenuAdiciona(const std::string& chave, const std::string& texto) override;
  int popupMenuSeleciona() override;
  std::string executaScript(const std::string& nomeArq, const std::string& a,
                            const _zuvo::FuncaoExterna& funcao, int b,
                            const std::string& c) override;
  void clrScr() override;
  void sintTique() override;
  // Answered from `teclasNaEspera`; "" when it is empty.
  std::string leTeclaSeHouver() override;
  std::deque<std::string> teclasNaEspera;  // whole keys, for leTeclaSeHouver
  // When set, keys wait in `teclasNaEspera` until it says they were typed.
  std::function<bool()> teclasDigitadas;

 private:
  std::string tecla(const char* operacao);
};

// Reading past the queued input is a test fault, not a reason to hang.
struct SemMaisEntrada : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Puts a ConsoleGravado in place for a scope and the previous one back after.
class ComConsoleGravado {
 public:
  ComConsoleGravado();
  ~ComConsoleGravado();
  ConsoleGravado& console;

 private:
  std::unique_ptr<_zuvo::Componente> anterior_;
};

}  // namespace teste
