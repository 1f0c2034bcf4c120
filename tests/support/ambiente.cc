// Every test process, and every program a test starts, reads its settings
// from and keeps its state in a folder of the build, never the user's own.
#include <cstdlib>
#include <optional>
#include <string>

namespace {

const bool kIsolado = [] {
  setenv("XDG_CONFIG_HOME", TEST_XDG_DIR "/config", 1);
  setenv("XDG_STATE_HOME", TEST_XDG_DIR "/state", 1);
  return true;
}();

}  // namespace

#include "support/ambiente.h"

namespace teste {

namespace {
void define(const std::string& nome, const std::optional<std::string>& valor) {
  if (valor) setenv(nome.c_str(), valor->c_str(), 1);
  else unsetenv(nome.c_str());
}
}  // namespace

ComVariavel::ComVariavel(std::string nome, std::optional<std::string> valor) : nome_(std::move(nome)) {
  if (const char* v = std::getenv(nome_.c_str())) anterior_ = v;
  define(nome_, valor);
}

ComVariavel::~ComVariavel() { define(nome_, anterior_); }

}  // namespace teste
