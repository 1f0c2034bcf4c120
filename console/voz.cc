// Which back-end speaks.
#include "console/voz.h"

#include <sys/stat.h>

#include <cstdlib>
#include <iostream>
#include <string>

namespace _zuvo {

namespace {

bool existeSocket(const std::string& caminho) {
  struct stat st {};
  return stat(caminho.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

bool haServidorSpeechDispatcher() {
  if (const char* e = std::getenv("SPEECHD_ADDRESS"); e && *e) {
    const std::string endereco = e;
    const std::string unix = "unix_socket:";
    if (endereco.rfind(unix, 0) == 0) return existeSocket(endereco.substr(unix.size()));
    // A TCP address cannot be looked at without connecting: trying it is
    // what the user asked for by naming it.
    if (endereco != "unix_socket") return true;
  }
  const char* r = std::getenv("XDG_RUNTIME_DIR");
  return r && *r && existeSocket(std::string(r) + "/speech-dispatcher/speechd.sock");
}

std::unique_ptr<Voz> criaVoz(const configuracao::Ajustes& ajustes) {
  using configuracao::Fala;
  switch (ajustes.fala) {
    case Fala::Nenhuma:
      return criaVozNenhuma();
    case Fala::EspeakNg:
      return criaVozEspeakNg(ajustes);
    case Fala::Automatica:
      if (!haServidorSpeechDispatcher()) return criaVozEspeakNg(ajustes);
      [[fallthrough]];
    case Fala::SpeechDispatcher: {
      std::string erro;
      if (auto voz = criaVozSpeechDispatcher(ajustes, erro)) return voz;
      std::cerr << "Não foi possível falar pelo speech-dispatcher (" << erro
                << "); a fala segue pelo espeak-ng." << std::endl;
      return criaVozEspeakNg(ajustes);
    }
  }
  return criaVozEspeakNg(ajustes);
}

}  // namespace _zuvo
