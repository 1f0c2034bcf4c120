// Placeholder until the terminal console lands: plain standard streams.
#include "console/console.h"

#include <iostream>

namespace _zuvo {
namespace {
class Simples : public Componente {
 public:
  void sintInic(int, const std::string&) override {}
  void setWindowTitle(const std::string&) override {}
  void sintWrite(const std::string& t) override { std::cout << t; }
  void sintWriteln(const std::string& t) override { std::cout << t << "\n"; }
  void write(const std::string& t) override { std::cout << t; }
  void writeln(const std::string& t) override { std::cout << t << "\n"; }
  void sintSoletra(const std::string& t) override { std::cout << t << "\n"; }
  std::string sintReadln() override { std::string l; std::getline(std::cin, l); return l; }
  std::string sintReadKey() override { return readKey(); }
  std::string readKey() override { char c = 0; std::cin.get(c); return std::string(1, c); }
  void sintClek() override {}
  void sintFim() override {}
  int whereX() override { return 1; }
  int whereY() override { return 1; }
  void popupMenuCria(int, int, int, int, int) override {}
  void popupMenuAdiciona(const std::string&, const std::string&) override {}
  int popupMenuSeleciona() override { return 1; }
  std::string executaScript(const std::string&, const std::string&, const FuncaoExterna&, int,
                            const std::string&) override { return ""; }
  void clrScr() override {}
};
}  // namespace
std::unique_ptr<Componente> criaComponenteReal() { return std::make_unique<Simples>(); }
}  // namespace _zuvo
