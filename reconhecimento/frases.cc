/*
 * Turns a phrase file into the list sent with requests. le opens and reads it within
 * kMaximoDoArquivo, turning any problem into one warning and an empty list, then hands the text to
 * interpreta, which splits lines, filters them and stops at the per-request limits. Neither throws
 * for bad input; warnings pile up in the caller's avisos.
 */
#include "reconhecimento/frases.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "comum/erro_sistema.h"
#include "comum/texto.h"
#include "comum/utf8.h"

using comum::apara;
using comum::textoDoErro;

namespace frases {

namespace {

// What a phrase line may carry around its text.
constexpr std::string_view kBrancos = " \t\r";

}  // namespace

std::vector<std::string> interpreta(const std::string& conteudo, const std::string& caminho,
                                    std::vector<std::string>& avisos) {
  std::vector<std::string> frases;
  std::size_t total = 0;
  // Starts past a leading three-byte byte-order mark; rfind at position 0 only tests the prefix.
  std::size_t inicio = conteudo.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  // numero counts every line, blank and comment ones too, so a warning names the line as an editor
  // shows it.
  for (int numero = 1; inicio < conteudo.size(); ++numero) {
    std::size_t fim = conteudo.find('\n', inicio);
    if (fim == std::string::npos) fim = conteudo.size();
    // Trimmed before the '#' test, so an indented comment line is skipped as well.
    const std::string linha = apara(conteudo.substr(inicio, fim - inicio), kBrancos);
    inicio = fim + 1;
    if (linha.empty() || linha[0] == '#') continue;
    const std::string onde = "Frases: " + caminho + ", linha " + std::to_string(numero) + ": ";
    const std::optional<std::size_t> contados = comum::contaCaracteres(linha);
    if (!contados) {
      avisos.push_back(onde + "a linha não é texto UTF-8 válido; ficou de fora.");
      continue;
    }
    const std::size_t caracteres = *contados;
    if (caracteres > kCaracteresPorFrase) {
      avisos.push_back(onde + "a frase tem " + std::to_string(caracteres) + " caracteres, mais que os " +
                       std::to_string(kCaracteresPorFrase) + " que o Google aceita; ficou de fora.");
      continue;
    }
    // Unlike the per-line checks, this ends the loop: with 99,950 characters kept, a 60-character
    // line would pass 100,000, so it and every line after it are dropped.
    if (frases.size() == kMaximoDeFrases || total + caracteres > kCaracteresNoTotal) {
      avisos.push_back(onde + "esta e as frases seguintes ficaram de fora: o Google aceita até " +
                       std::to_string(kMaximoDeFrases) + " frases e " + std::to_string(kCaracteresNoTotal) +
                       " caracteres por pedido.");
      break;
    }
    total += caracteres;
    frases.push_back(linha);
  }
  return frases;
}

std::vector<std::string> le(const std::string& caminho, std::vector<std::string>& avisos) {
  if (caminho.empty()) return {};
  // O_NONBLOCK keeps open from waiting on a FIFO with no writer; the fstat check below then
  // rejects it.
  const int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // A missing file or path is the ordinary case of no phrases and gets no warning.
    if (errno != ENOENT && errno != ENOTDIR)
      avisos.push_back("Frases: não foi possível ler " + caminho + ": " + textoDoErro(errno) +
                       "; os pedidos vão sem frases.");
    return {};
  }
  std::string conteudo;
  std::string problema;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    problema = " não é um arquivo comum";
  } else if (static_cast<unsigned long long>(st.st_size) > kMaximoDoArquivo) {
    problema = " tem mais de 64 KiB";
  } else {
    // Never more than the limit, even from a file that grows meanwhile.
    conteudo.resize(kMaximoDoArquivo + 1);
    std::size_t lidos = 0;
    // Reading up to one byte past the limit is how a file that grew after fstat is caught: 65,537
    // bytes read means too big.
    while (lidos < conteudo.size()) {
      const ssize_t n = ::read(fd, conteudo.data() + lidos, conteudo.size() - lidos);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        problema = ": " + textoDoErro(errno);
        break;
      }
      if (n == 0) break;
      lidos += static_cast<std::size_t>(n);
    }
    conteudo.resize(lidos);
    if (problema.empty() && lidos > kMaximoDoArquivo) problema = " tem mais de 64 KiB";
  }
  ::close(fd);
  if (!problema.empty()) {
    avisos.push_back("Frases: " + caminho + problema + "; não foi lido, e os pedidos vão sem frases.");
    return {};
  }
  return interpreta(conteudo, caminho, avisos);
}

}  // namespace frases
