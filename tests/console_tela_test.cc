// What a person actually sees: the console runs inside a real terminal
// emulator (a detached tmux), whose screen is read back as text.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

const std::string kPrograma = std::string(TEST_PROGRAMS_DIR) + "/console_cenarios";

class Emulador {
 public:
  explicit Emulador(const std::string& comando)
      : tmux_("tmux -L falatexo-teste-" + std::to_string(::getpid()) + "-" +
              std::to_string(proximo()++) + " -f /dev/null ") {
    roda("new-session -d -x 80 -y 24 -s c '" + comando + "; sleep 60'");
  }
  ~Emulador() { roda("kill-server"); }

  std::string tela() { return roda("capture-pane -p -t c"); }
  void teclas(const std::string& nomes) { roda("send-keys -t c " + nomes); }
  // Waits until the screen shows `texto`; returns the screen.
  std::string espera(const std::string& texto) {
    const auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string t;
    while ((t = tela()).find(texto) == std::string::npos && std::chrono::steady_clock::now() < fim) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return t;
  }

 private:
  static int& proximo() {  // one server per screen, so none inherits a dying one
    static int n = 0;
    return n;
  }
  std::string roda(const std::string& args) {
    std::string saida;
    if (FILE* p = ::popen((tmux_ + args + " 2>/dev/null").c_str(), "r")) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) saida.append(buf, n);
      ::pclose(p);
    }
    return saida;
  }
  std::string tmux_;
};

TEST(TelaReal, MenuSomeSemDeixarRastro) {
  Emulador e(kPrograma + " menu");
  const std::string com = e.espera("Português Brasil");
  ASSERT_NE(com.find("┌"), std::string::npos) << com;
  e.teclas("Down Enter");
  const std::string sem = e.espera("MENU[2]");
  ASSERT_NE(sem.find("MENU[2]"), std::string::npos) << sem;
  EXPECT_EQ(sem.find("┌"), std::string::npos) << sem;
  EXPECT_EQ(sem.find("Inglês"), std::string::npos) << sem;
  // The announcement stays, as said.
  EXPECT_EQ(sem.rfind("texto antes do menu\nPRONTO\nLista com 4 itens. Use as setas e Enter, ou Esc para voltar.\n"
                      "MENU[2]\nCURSOR[20,1]\n",
                      0),
            0u)
      << sem;
}

TEST(TelaReal, BackspaceApagaOCaractereDaTela) {
  Emulador e(kPrograma + " linha");
  e.espera("PRONTO");
  e.teclas("m ã e BSpace BSpace o");
  e.espera("mo");
  e.teclas("Enter");
  const std::string t = e.espera("LINHA[mo]");
  EXPECT_EQ(t.rfind("PRONTO\nmo\nLINHA[mo]\n", 0), 0u) << t;
}

}  // namespace
