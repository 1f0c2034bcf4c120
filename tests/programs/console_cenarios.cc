// Runs one console scenario, named by the first argument, on the controlling
// terminal; a test drives it through a pseudo-terminal and reads the
// bracketed results it writes.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "configuracao/configuracao.h"
#include "console/zuvo.h"
#include "converter/ajustes_da_fala.h"

namespace {

std::string hex(const std::string& bytes) {
  std::string s;
  char b[4];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, s.empty() ? "%02X" : " %02X", c);
    s += b;
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cenario = argc > 1 ? argv[1] : "";
  // Speaks as the settings say, as the program does.
  zuvo::zuvoConfigura(falatexo::ajustesDaFala(configuracao::carrega()));
  zuvo::sintInic(0, "");
  if (cenario == "linha") {
    zuvo::writeln("PRONTO");
    const std::string l = zuvo::sintReadln();
    zuvo::writeln("LINHA[" + l + "]");
    // A second line shows nothing of the first was left behind.
    zuvo::writeln("LINHA[" + zuvo::sintReadln() + "]");
  } else if (cenario == "menu") {
    zuvo::write("texto antes do menu");
    const int x = zuvo::whereX(), y = zuvo::whereY();
    zuvo::popupMenuCria(70, 20, 7, 7, 1);
    for (const char* e : {"Português Brasil", "Inglês", "Espanhol", "Francês"}) {
      zuvo::popupMenuAdiciona("", e);
    }
    zuvo::writeln("");
    zuvo::writeln("PRONTO");
    zuvo::writeln("MENU[" + std::to_string(zuvo::popupMenuSeleciona()) + "]");
    zuvo::writeln("CURSOR[" + std::to_string(x) + "," + std::to_string(y) + "]");
  } else if (cenario == "posicao") {
    zuvo::write(argc > 2 ? argv[2] : "");
    const int x = zuvo::whereX(), y = zuvo::whereY();
    zuvo::writeln("");
    zuvo::writeln("POS[" + std::to_string(x) + "," + std::to_string(y) + "]");
  } else if (cenario == "teclas") {
    zuvo::writeln("PRONTO");
    for (;;) {
      const zuvo::Tecla t = zuvo::zuvoLeTecla(false);
      zuvo::writeln("TECLA[" + hex(t) + "]");
      if (t == "q") break;
    }
  } else if (cenario == "sondagem") {
    // A long wait's loop: poll, tick, and say so now and then while no key
    // comes, which shows the poll never waits for one.
    zuvo::writeln("PRONTO");
    for (int vazias = 0;;) {
      const zuvo::Tecla t = zuvo::zuvoLeTeclaSeHouver();
      if (t.empty()) {
        if (vazias++ % 20 == 0) zuvo::writeln("VAZIO");
        usleep(10000);
        continue;
      }
      vazias = 0;
      zuvo::zuvoTique();
      zuvo::writeln("TECLA[" + hex(t) + "]");
      if (t == "q") break;
    }
  } else if (cenario == "descarta") {
    // Keys typed while the program is busy, dropped before the next read.
    zuvo::writeln("PRONTO");
    zuvo::zuvoLeTecla(false);
    zuvo::zuvoDescartaTeclas();
    zuvo::writeln("DESCARTADAS");
    zuvo::writeln("TECLA[" + hex(zuvo::zuvoLeTecla(false)) + "]");
  } else if (cenario == "sem-fim") {
    zuvo::writeln("PRONTO");
    zuvo::readKey();
    return 0;  // no sintFim: the terminal must be restored all the same
  } else if (cenario == "espera") {
    zuvo::writeln("PRONTO");
    zuvo::readKey();
  } else if (cenario == "excecao") {
    zuvo::writeln("PRONTO");
    zuvo::readKey();
    throw std::runtime_error("falha que ninguém trata");
  } else {
    zuvo::writeln("cenário desconhecido: " + cenario);
    zuvo::sintFim();
    return 2;
  }
  zuvo::sintFim();
  return 0;
}
