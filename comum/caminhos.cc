/*
 * Splits paths at the last slash and builds absolute ones; only absoluto touches the file system,
 * through realpath on the folder part alone, so the name itself need not exist.
 */
#include "comum/caminhos.h"

#include <unistd.h>

#include <cstdlib>

namespace comum {

PartesDoCaminho separa(const std::string& caminho) {
  const auto barra = caminho.rfind('/');
  if (barra == std::string::npos) return {"", caminho};
  return {caminho.substr(0, barra + 1), caminho.substr(barra + 1)};
}

std::string pastaDe(const std::string& caminho) {
  const std::string pasta = separa(caminho).pasta;
  if (pasta.empty()) return ".";
  if (pasta == "/") return pasta;
  return pasta.substr(0, pasta.size() - 1);
}

std::string absoluto(const std::string& caminho) {
  const std::string nome = separa(caminho).nome;
  // From /home/u/d, "../x.wav" resolves ".." to "/home/u" and gives "/home/u/x.wav"; a resolved
  // root drops its slash so the result never starts with "//".
  if (char* real = ::realpath(pastaDe(caminho).c_str(), nullptr)) {
    std::string r = real;
    std::free(real);
    return (r == "/" ? "" : r) + "/" + nome;
  }
  if (!caminho.empty() && caminho[0] == '/') return caminho;
  char* atual = ::getcwd(nullptr, 0);
  std::string r = atual ? std::string(atual) + "/" + caminho : caminho;
  std::free(atual);
  return r;
}

}  // namespace comum
