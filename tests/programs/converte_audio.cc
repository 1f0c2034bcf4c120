// Converts one MP3 to WAV with the toolkit, so tests can stop it mid-way by
// a signal and see what it leaves. Prints the name used.
//   converte_audio [--sem-tmpfile] [--tratador-antes MARCA | --tratador-depois MARCA]
//                  [--sai-no-meio] entrada.mp3 saida.wav
// --sem-tmpfile: as on a file system without unnamed files (hidden names).
// --tratador-antes/--tratador-depois: a handler like the console's (it
//   leaves MARCA, then dies by the signal) put in place before the toolkit's
//   first hidden file, or over the toolkit's own handler after it.
// --sai-no-meio: opens the WAV, writes some of it and calls exit(0).
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audio/arquivo_novo.h"
#include "audio/audio.h"

using comum::Falha;
using comum::nomeDoTipo;

namespace {

const char* marca = nullptr;
// Reachable from here, so exit() leaves no leak to report.
audio::ArquivoNovo* aberto = nullptr;

void comoOConsole(int sinal) {
  int fd = open(marca, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) close(fd);
  std::signal(sinal, SIG_DFL);
  std::raise(sinal);
}

void instalaComoOConsole() {
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction sa{};
    sa.sa_handler = comoOConsole;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(s, &sa, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool antes = false, depois = false, saiNoMeio = false;
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    std::string opcao = argv[i];
    if (opcao == "--sem-tmpfile") {
      audio::simulaSistemaSemTmpfile(true);
    } else if ((opcao == "--tratador-antes" || opcao == "--tratador-depois") && i + 1 < argc) {
      (opcao == "--tratador-antes" ? antes : depois) = true;
      marca = argv[++i];
    } else if (opcao == "--sai-no-meio") {
      saiNoMeio = true;
    } else {
      break;
    }
  }
  if (argc - i != 2) {
    std::fprintf(stderr, "uso: %s [opções] entrada.mp3 saida.wav\n", argv[0]);
    return 2;
  }
  const std::string entrada = argv[i], saida = argv[i + 1];
  try {
    if (antes) instalaComoOConsole();
    if (depois) {
      // The toolkit's handler goes in place with its first hidden file
      // (beside the mark, not in the folder the test watches: a signal
      // sent on seeing it would come before the console's handler)...
      { audio::ArquivoNovo primeiro(std::string(marca) + ".wav"); }
      // ...and the console, starting late, puts its own over it.
      instalaComoOConsole();
    }
    if (saiNoMeio) {
      aberto = new audio::ArquivoNovo(saida);
      static const char kDados[] = "RIFF meio arquivo";
      if (write(aberto->fd(), kDados, sizeof kDados) < 0) return 3;
      std::exit(0);
    }
    std::printf("%s\n", audio::mp3ParaWav(entrada, saida).c_str());
  } catch (const Falha& f) {
    std::fprintf(stderr, "%s: %s\n", nomeDoTipo(f.tipo), f.what());
    return 1;
  }
  return 0;
}
