// The command line: help, version and a wrong option, read before anything
// starts.
#include "converter/opcoes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "support/fixtures.h"

namespace {

using opcoes::Acao;

TEST(Opcoes, InterpretaOpcoesENomes) {
  struct Caso {
    std::vector<std::string> argumentos;
    Acao acao;
    std::vector<std::string> arquivos;
    std::string desconhecida;
  };
  const std::vector<Caso> casos = {
      {{}, Acao::Executa, {}, ""},
      {{"aula.mp3", "b.wav"}, Acao::Executa, {"aula.mp3", "b.wav"}, ""},
      {{"-h"}, Acao::Ajuda, {}, ""},
      {{"--help"}, Acao::Ajuda, {}, ""},
      {{"-V"}, Acao::Versao, {}, ""},
      {{"--version"}, Acao::Versao, {}, ""},
      {{"aula.mp3", "--help", "--bobagem"}, Acao::Ajuda, {"aula.mp3"}, ""},
      {{"--bobagem", "--help"}, Acao::Desconhecida, {}, "--bobagem"},
      {{"-x"}, Acao::Desconhecida, {}, "-x"},
      {{"-hV"}, Acao::Desconhecida, {}, "-hV"},
      {{"--help=sim"}, Acao::Desconhecida, {}, "--help=sim"},
      {{"--ajuda"}, Acao::Desconhecida, {}, "--ajuda"},
      {{"-v"}, Acao::Desconhecida, {}, "-v"},  // the version is a capital V
      // "--" ends the options: what follows is a name, however it looks.
      {{"--", "--help", "-V", "--"}, Acao::Executa, {"--help", "-V", "--"}, ""},
      {{"a.wav", "--", "-b.wav"}, Acao::Executa, {"a.wav", "-b.wav"}, ""},
      {{"-", "c.wav"}, Acao::Executa, {"-", "c.wav"}, ""},
      {{"aula com espaços.mp3"}, Acao::Executa, {"aula com espaços.mp3"}, ""},
  };
  for (const Caso& c : casos) {
    std::string linha;
    for (const auto& a : c.argumentos) linha += "[" + a + "]";
    SCOPED_TRACE(linha);
    opcoes::Chamada e = opcoes::interpreta(c.argumentos);
    EXPECT_EQ(e.acao, c.acao);
    EXPECT_EQ(e.arquivos, c.arquivos);
    EXPECT_EQ(e.desconhecida, c.desconhecida);
  }
}

struct SaidaDoPrograma {
  int status = -1;
  std::string saida;
  std::string erro;
};

// Runs the real program in `pasta` as a script or a package helper would:
// in a session of its own with no terminal, its input empty, its output
// and errors caught in files outside the folder. `saidaEm` replaces the
// standard output file when given (/dev/full, say).
SaidaDoPrograma roda(const std::vector<std::string>& argumentos, const teste::DirTemp& pasta,
           const teste::DirTemp& casa, const std::string& saidaEm = "") {
  teste::DirTemp capturas;
  const std::string arqSaida = saidaEm.empty() ? capturas / "saida" : saidaEm;
  const std::string arqErro = capturas / "erro";
  std::vector<std::string> args = {FALATEXO_BIN};
  args.insert(args.end(), argumentos.begin(), argumentos.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::vector<std::string> ambiente = {
      "HOME=" + casa.caminho(),
      "XDG_CONFIG_HOME=" + casa / "config",
      "XDG_STATE_HOME=" + casa / "state",
      "XDG_RUNTIME_DIR=" + casa / "run",
      "SPEECHD_ADDRESS=unix_socket:" + casa / "speechd.sock",
      "PULSE_SERVER=unix:" + casa / "pulse",
      "PATH=/usr/bin:/bin",
      "LANG=C.UTF-8",
  };
  std::vector<char*> envp;
  for (const auto& v : ambiente) envp.push_back(const_cast<char*>(v.c_str()));
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    setsid();  // no controlling terminal: /dev/tty cannot be opened
    int entrada = open("/dev/null", O_RDONLY);
    int saida = open(arqSaida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int erro = open(arqErro.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (entrada < 0 || saida < 0 || erro < 0 || chdir(pasta.caminho().c_str()) != 0) _exit(126);
    dup2(entrada, 0);
    dup2(saida, 1);
    dup2(erro, 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  SaidaDoPrograma r;
  if (pid < 0) return r;
  // A safety net only: the program must not wait for anything here.
  int status = 0;
  for (int i = 0; waitpid(pid, &status, WNOHANG) == 0; ++i) {
    if (i == 2000) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (saidaEm.empty()) r.saida = teste::leArquivo(arqSaida);
  r.erro = teste::leArquivo(arqErro);
  return r;
}

bool vazia(const std::string& pasta) { return std::filesystem::is_empty(pasta); }

// Help, version and a wrong option need no terminal, answer on the right
// stream with the right status, and leave nothing behind: no logs/ folder
// in the current one, no settings, state or runtime files.
TEST(Opcoes, AjudaVersaoEOpcaoDesconhecidaSemTerminalNaoCriamNada) {
  struct Caso {
    std::vector<std::string> argumentos;
    int status;
    std::string saidaComeca;  // "" when nothing may go to standard output
    std::string erro;         // exactly what goes to standard error
  };
  const std::string dica = "Use \"falatexo --help\" para ver as opções.\n";
  const std::vector<Caso> casos = {
      {{"--help"}, 0, "Uso: falatexo [OPÇÕES] [ARQUIVO...]\n", ""},
      {{"-h"}, 0, "Uso: falatexo [OPÇÕES] [ARQUIVO...]\n", ""},
      {{"aula.mp3", "-h"}, 0, "Uso: falatexo [OPÇÕES] [ARQUIVO...]\n", ""},
      {{"--version"}, 0, "falatexo 2.1\n", ""},
      {{"-V"}, 0, "falatexo 2.1\n", ""},
      {{"--bobagem"}, 2, "", "falatexo: opção desconhecida: --bobagem\n" + dica},
      {{"-x", "--help"}, 2, "", "falatexo: opção desconhecida: -x\n" + dica},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.argumentos.front());
    teste::DirTemp pasta;
    teste::DirTemp casa;
    SaidaDoPrograma r = roda(c.argumentos, pasta, casa);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.erro, c.erro);
    if (c.saidaComeca.empty()) {
      EXPECT_EQ(r.saida, "");
    } else {
      EXPECT_EQ(r.saida.rfind(c.saidaComeca, 0), 0u) << r.saida;
    }
    EXPECT_TRUE(vazia(pasta.caminho()));
    EXPECT_TRUE(vazia(casa.caminho()));
  }
  // The version is the whole output, one line.
  teste::DirTemp pasta, casa;
  EXPECT_EQ(roda({"-V"}, pasta, casa).saida, "falatexo 2.1\n");
}

// Started with no terminal (from a launcher, a script, setsid): the reason
// and what to do reach the caller's standard error, not only the log that
// took it over, and the status says it failed.
TEST(Opcoes, SemTerminalDizPorQueNaSaidaDeErros) {
  teste::DirTemp pasta, casa;
  const SaidaDoPrograma r = roda({}, pasta, casa);
  const std::string frase =
      "não foi possível abrir o terminal (/dev/tty: o dispositivo não está disponível; a entrada e a saída "
      "padrão não são um terminal); abra o falatexo num terminal.";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.erro, "falatexo: " + frase + "\n");
  EXPECT_EQ(r.saida, "");
  const std::string log = teste::leArquivo(pasta / "logs/stderr.txt");
  EXPECT_NE(log.find(frase), std::string::npos) << log;
}

// Everything a person needs to start is in the help: the options, where
// the settings live, and each environment variable.
TEST(Opcoes, AjudaDizOpcoesArquivoDeAjustesEVariaveis) {
  const std::string ajuda = opcoes::textoDeAjuda();
  for (const char* trecho :
       {"-h, --help", "-V, --version", "--", "$XDG_CONFIG_HOME/falatexo/falatexo.conf",
        "~/.config/falatexo/falatexo.conf", "FALATEXO_GOOGLE_API_KEY", "FALATEXO_GOOGLE_SPEECH_URL",
        "FALATEXO_MODELO", "FALATEXO_FRASES", "FALATEXO_FALA", "FALATEXO_VELOCIDADE",
        "FALATEXO_VOLUME", "FALATEXO_VOZ", "FALATEXO_PEDIDOS_SIMULTANEOS", "FALATEXO_PONTUACAO",
        "XDG_STATE_HOME", "man falatexo"}) {
    EXPECT_NE(ajuda.find(trecho), std::string::npos) << trecho;
  }
}

// Help that cannot be written (a full disk, a closed pipe) is not reported
// as success.
TEST(Opcoes, AjudaQueNaoSeEscreveDaStatusDeFalha) {
  teste::DirTemp pasta, casa;
  SaidaDoPrograma r = roda({"--help"}, pasta, casa, "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.erro.find("falatexo: erro ao escrever: "), std::string::npos) << r.erro;
  EXPECT_TRUE(vazia(pasta.caminho()));
}

}  // namespace
