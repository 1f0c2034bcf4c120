// Start-up: the command line first, so that help, version and a wrong
// option need no terminal and leave nothing behind; then the logs, so that
// whatever any library prints lands in them; then the console, the
// greeting and the main loop.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "configuracao/configuracao.h"
#include "console/zuvo.h"
#include "converter/ajustes_da_fala.h"
#include "converter/ajustes_do_servico.h"
#include "converter/falatexo.h"
#include "converter/opcoes.h"
#include "estado/base.h"
#include "estado/pasta.h"
#include "reconhecimento/reconhecimento.h"
#include "comum/arquivos.h"
#include "comum/caminhos.h"
#include "comum/falha.h"

using comum::tipoDaFalha;

namespace {

// Before the logs exist the terminal is the only place a person can read.
[[noreturn]] void falhaAoIniciar(const std::string& oque) {
  std::string linha = "Falatexo: " + oque + ": " + std::strerror(errno) + "\n";
  int tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  int destino = tty >= 0 ? tty : STDERR_FILENO;
  if (::write(destino, linha.data(), linha.size()) < 0) {
    // Nowhere left to say it; the exit status still tells.
  }
  std::_Exit(1);
}

void abreLogs() {
  if (mkdir("logs", 0777) != 0) {
    struct stat st;
    if (errno != EEXIST || stat("logs", &st) != 0 || !S_ISDIR(st.st_mode)) {
      if (errno == EEXIST) errno = ENOTDIR;
      falhaAoIniciar("não foi possível criar a pasta logs");
    }
  }
  int saida = open("logs/stdout.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (saida < 0) falhaAoIniciar("não foi possível abrir logs/stdout.txt");
  int erro = open("logs/stderr.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (erro < 0) falhaAoIniciar("não foi possível abrir logs/stderr.txt");
  std::fflush(stdout);
  std::fflush(stderr);
  if (dup2(saida, STDOUT_FILENO) < 0 || dup2(erro, STDERR_FILENO) < 0) {
    falhaAoIniciar("não foi possível redirecionar a saída para logs");
  }
  close(saida);
  close(erro);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
}

// A failure that ends the program, told where whoever started it reads:
// the standard error it was started with (`erroDoChamador`, kept before
// the log took it over) and the log.
int terminaPorFalha(int erroDoChamador, const std::exception& e) {
  std::string motivo = e.what();
  if (const auto* f = dynamic_cast<const comum::Falha*>(&e); f && f->tipo == comum::TipoDeFalha::ErroDoTerminal)
    motivo += "; abra o falatexo num terminal.";
  std::fprintf(stderr, "Falha não tratada: %s: %s\n", tipoDaFalha(e).c_str(), motivo.c_str());
  std::fflush(stderr);
  const std::string linha = "falatexo: " + motivo + "\n";
  // Nowhere left to say it when that fails; the log and the exit status still tell.
  if (erroDoChamador >= 0) (void)comum::escreveTudo(erroDoChamador, linha);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const opcoes::Chamada chamada =
      opcoes::interpreta(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  if (std::optional<int> status = opcoes::atende(chamada)) return *status;
  const int erroDoChamador = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  abreLogs();
  try {
    const configuracao::Ajustes ajustes = configuracao::carrega();
    zuvo::zuvoConfigura(falatexo::ajustesDaFala(ajustes));
    estado::limpaAntigos();
    // The program's own places are heard as such, their paths shown.
    zuvo::zuvoCaminhoDoPrograma(ajustes.arquivo);
    zuvo::zuvoCaminhoDoPrograma(comum::absoluto("logs"));
    if (const std::optional<std::string> pasta = estado::pastaSePossivel()) zuvo::zuvoCaminhoDoPrograma(*pasta);
    reconhecimento::Cliente cliente(falatexo::configuracaoDe(ajustes));
    return falatexo::executa(std::move(cliente), chamada.arquivos, ajustes);
  } catch (const std::exception& e) {
    return terminaPorFalha(erroDoChamador, e);
  }
}
