/*
 * Parses a script file into commands, then runs them on a Componente. le reads the lines, skipping
 * blank and '#' lines, and hands each one to analisa, which splits off the command word and checks
 * the arguments of clique and pausa. executaScriptEm also rejects chama when there is no function,
 * and all of this happens before the first command runs. Every failure is an ErroDeScript naming
 * the file and the line.
 */
#include "console/script.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

namespace _zuvo {

namespace {

enum class Op { mostra, escreve, fala, soletra, clique, pausa, chama, retorna };

struct Comando {
  Op op;
  std::string texto;
  // ms is set only for pausa; linha is the 1-based line in the file, used in the messages of
  // checks made after parsing.
  long long ms = 0;
  int linha = 0;
};

struct PalavraDeComando {
  const char* nome;
  Op op;
};
// Words are matched exactly, so "Fala" is an unknown command.
constexpr PalavraDeComando kPalavras[] = {
    {"mostra", Op::mostra}, {"escreve", Op::escreve}, {"fala", Op::fala},
    {"soletra", Op::soletra}, {"clique", Op::clique}, {"pausa", Op::pausa},
    {"chama", Op::chama},   {"retorna", Op::retorna},
};

// A day; anything longer is a typo, and would overflow the clock.
constexpr long long kPausaMaximaMs = 24LL * 60 * 60 * 1000;

bool espaco(char ch) { return ch == ' ' || ch == '\t'; }

Comando analisa(const std::string& arq, int n, const std::string& linha) {
  std::size_t i = 0;
  while (i < linha.size() && espaco(linha[i])) ++i;
  std::size_t fim = i;
  while (fim < linha.size() && !espaco(linha[fim])) ++fim;
  std::string palavra = linha.substr(i, fim - i);
  std::size_t j = fim;
  while (j < linha.size() && espaco(linha[j])) ++j;
  // resto keeps trailing blanks: "  fala  Olá  " gives palavra "fala" and resto "Olá  ".
  std::string resto = linha.substr(j);

  const PalavraDeComando* achada = nullptr;
  for (const auto& p : kPalavras) {
    if (palavra == p.nome) achada = &p;
  }
  if (!achada) throw ErroDeScript(arq, n, "comando desconhecido: " + palavra);

  Comando c{achada->op, resto, 0, n};
  if (c.op == Op::clique && !resto.empty()) {
    throw ErroDeScript(arq, n, "clique não leva argumento: " + resto);
  }
  if (c.op == Op::pausa) {
    while (!c.texto.empty() && espaco(c.texto.back())) c.texto.pop_back();
    const char* ini = c.texto.data();
    const char* fimNum = ini + c.texto.size();
    auto [p, ec] = std::from_chars(ini, fimNum, c.ms);
    // The whole trimmed text must be the number: "500ms" stops from_chars early, "+5" and a value
    // past long long make it fail, and "-5" is caught by the sign check.
    if (c.texto.empty() || ec != std::errc() || p != fimNum || c.ms < 0) {
      throw ErroDeScript(arq, n, "pausa precisa de um número de milissegundos: " + resto);
    }
    if (c.ms > kPausaMaximaMs) throw ErroDeScript(arq, n, "pausa longa demais: " + resto);
  }
  return c;
}

std::vector<Comando> le(const std::string& arq) {
  std::ifstream f(arq, std::ios::binary);
  if (!f) {
    throw ErroDeScript(arq, 0, std::string("não foi possível abrir o roteiro: ") +
                                   std::strerror(errno));
  }
  std::vector<Comando> cmds;
  std::string linha;
  // n counts every physical line, skipped ones included, so errors point at the file's real lines.
  int n = 0;
  while (std::getline(f, linha)) {
    ++n;
    // Only the first line can lose this three-byte prefix.
    if (n == 1 && linha.rfind("\xEF\xBB\xBF", 0) == 0) linha.erase(0, 3);
    if (!linha.empty() && linha.back() == '\r') linha.pop_back();
    std::size_t i = linha.find_first_not_of(" \t");
    // '#' counts only as the first visible character: "fala # x" speaks "# x".
    if (i == std::string::npos || linha[i] == '#') continue;
    cmds.push_back(analisa(arq, n, linha));
  }
  // bad() tells a read error apart from the normal end of file, which getline also reports as a
  // failure.
  if (f.bad()) throw ErroDeScript(arq, n, "erro ao ler o roteiro");
  return cmds;
}

}  // namespace

ErroDeScript::ErroDeScript(const std::string& arquivo, int linha, const std::string& motivo)
    : std::runtime_error(arquivo + (linha > 0 ? ":" + std::to_string(linha) : std::string()) +
                         ": " + motivo),
      arquivo_(arquivo),
      linha_(linha) {}

std::string executaScriptEm(Componente& c, const std::string& nomeArq,
                            const FuncaoExterna& funcao) {
  std::vector<Comando> cmds = le(nomeArq);
  if (!funcao) {
    for (const auto& cmd : cmds) {
      if (cmd.op == Op::chama) {
        throw ErroDeScript(nomeArq, cmd.linha, "chama sem função externa");
      }
    }
  }
  std::string resultado;
  for (const auto& cmd : cmds) {
    switch (cmd.op) {
      case Op::mostra: c.writeln(cmd.texto); break;
      case Op::escreve: c.write(cmd.texto); break;
      case Op::fala: c.sintWriteln(cmd.texto); break;
      case Op::soletra: c.sintSoletra(cmd.texto); break;
      case Op::clique: c.sintClek(); break;
      case Op::pausa: std::this_thread::sleep_for(std::chrono::milliseconds(cmd.ms)); break;
      // Each chama overwrites resultado, so only the last answer is kept.
      case Op::chama: resultado = funcao(cmd.texto); break;
      // Commands after retorna were parsed and checked but never run.
      case Op::retorna: return cmd.texto;
    }
  }
  return resultado;
}

}  // namespace _zuvo
