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

// mkdir -p, each new folder private to the user.
void criaPastas(const std::string& caminho) {
  for (std::size_t i = 1; i <= caminho.size(); ++i) {
    if (i < caminho.size() && caminho[i] != '/') continue;
    const std::string parcial = caminho.substr(0, i);
    if (::mkdir(parcial.c_str(), 0700) != 0 && errno != EEXIST)
      throw erroDeArquivo("criar a pasta", parcial, errno);
  }
  struct stat st{};
  if (::stat(caminho.c_str(), &st) != 0) throw erroDeArquivo("usar a pasta", caminho, errno);
  if (!S_ISDIR(st.st_mode)) throw erroDeArquivo("usar a pasta", caminho, ENOTDIR);
}

}  // namespace

std::string pasta() {
  const std::string p = comum::pastaXdg(std::getenv("XDG_STATE_HOME"), ".local/state") + "/falatexo";
  criaPastas(p);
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
