/*
 * Locates the program's state folder under the XDG state base, making it and confirming it is a
 * directory on every call. pastaSePossivel wraps that lookup, turning any failure into an empty
 * answer and warning only once per run through a static flag.
 */
#include "estado/pasta.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <cstdlib>

#include "comum/arquivos.h"
#include "comum/erro_sistema.h"

using comum::erroDeArquivo;

namespace estado {

namespace {

// The folder made where missing, and a folder indeed.
void preparaPasta(const std::string& caminho) {
  comum::criaPastas(caminho);
  struct stat st{};
  // The stat after creating catches a name that exists but is no folder, reported as ENOTDIR
  // instead of being used.
  if (::stat(caminho.c_str(), &st) != 0) throw erroDeArquivo("usar a pasta", caminho, errno);
  if (!S_ISDIR(st.st_mode)) throw erroDeArquivo("usar a pasta", caminho, ENOTDIR);
}

}  // namespace

std::string pasta() {
  const std::string p = comum::pastaXdg(std::getenv("XDG_STATE_HOME"), ".local/state") + "/falatexo";
  preparaPasta(p);
  return p;
}

std::optional<std::string> pastaSePossivel() {
  static bool avisado = false;
  try {
    return pasta();
  } catch (const std::exception& e) {
    if (!avisado) {
      avisado = true;
      std::fprintf(stderr,
                   "Pasta de estado indisponível: %s O programa segue sem ela: cada texto vai para "
                   "um nome livre e uma conversão interrompida não poderá ser retomada.\n",
                   e.what());
      std::fflush(stderr);
    }
    return std::nullopt;
  }
}

}  // namespace estado
