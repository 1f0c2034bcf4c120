// First contact: the whole program under a pseudo-terminal, with no key
// set, a fresh settings folder and the local stand-in of the service. The
// key is asked for at start, tried with one short request, kept in the
// settings file, and never shown, spoken or logged.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console/sons.h"
#include "converter/acesso.h"
#include "support/fixtures.h"
#include "support/pty.h"
#include "support/servidor_fala.h"
#include "support/speech_dispatcher.h"

namespace {

using namespace std::chrono_literals;
using teste::RespostaFala;
using teste::ServidorFala;

const std::string kOferta =
    "O Falatexo precisa de uma chave do Google para reconhecer a fala, e ainda não há nenhuma configurada. "
    "Deseja digitar a chave agora? Tecle s para sim ou n para não.";
const std::string kPergunta = "Deseja digitar a chave agora? Tecle s para sim ou n para não.";
const std::string kDigite = "Digite ou cole a chave e tecle Enter.";
const std::string kTestando = "Testando a chave com o Google; isso leva alguns segundos.";
const std::string kGuardada = "A chave foi guardada no arquivo de configuração";
const std::string kSemChave =
    "Sem chave, o Falatexo não consegue converter. A pergunta volta depois da primeira conversão que você tentar.";
const std::string kPrompt = "Informe o nome do arquivo de áudio a converter para texto";
const std::string kMenu = "Selecione com as setas o idioma do áudio";
const std::string kContinua = "Deseja converter outro arquivo de áudio?";
const std::string kGerado = "Arquivo de texto gerado:";
const std::string kBom = "\xEF\xBB\xBF";

std::vector<std::string> textos(const teste::ServidorSpeechDispatcher& s) {
  std::vector<std::string> v;
  for (const auto& m : s.mensagens()) v.push_back(m.texto);
  return v;
}

mode_t modoDe(const std::string& caminho) {
  struct stat st{};
  if (::lstat(caminho.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A scratch folder with a recording in it, its own settings and state
// folders, and the program started there.
class PrimeiroContato : public ::testing::Test {
 protected:
  void SetUp() override { teste::criaWav(dir / "aula.wav", 600); }

  std::string pasta() const { return dir / "config/falatexo"; }
  std::string arquivo() const { return pasta() + "/falatexo.conf"; }
  void criaArquivo(const std::string& conteudo, mode_t modo) {
    std::filesystem::create_directories(pasta());
    teste::escreveArquivo(arquivo(), conteudo);
    ASSERT_EQ(chmod(arquivo().c_str(), modo), 0);
  }

  teste::Pty inicia(const std::string& url, std::vector<std::string> env = {}) {
    for (std::string e : {"FALATEXO_GOOGLE_SPEECH_URL=" + url, std::string("FALATEXO_GOOGLE_API_KEY="),
                          "XDG_CONFIG_HOME=" + dir / "config", "XDG_STATE_HOME=" + dir / "estado"})
      env.push_back(e);
    bool comFala = false;
    for (const std::string& e : env) comFala = comFala || e.rfind("FALATEXO_FALA=", 0) == 0;
    if (!comFala) env.push_back("FALATEXO_FALA=nenhuma");
    return teste::Pty(FALATEXO_BIN, {}, dir.caminho(), env);
  }

  // Types the key once it is asked for, and waits for it to be taken.
  static void digitaChave(teste::Pty& pty, const std::string& chave) {
    ASSERT_TRUE(pty.espera(kDigite)) << pty.saida();
    pty.escreve(chave + "\r");
    ASSERT_TRUE(pty.espera("Chave recebida, com ")) << pty.saida();
  }

  // aula.wav through the menu to its transcript, then the continue question.
  static void converteAula(teste::Pty& pty) {
    ASSERT_TRUE(pty.espera(kPrompt)) << pty.saida();
    pty.escreve("aula.wav\r");
    ASSERT_TRUE(pty.espera(kMenu)) << pty.saida();
    pty.escreve("\r");
    ASSERT_TRUE(pty.espera(kGerado)) << pty.saida();
    ASSERT_TRUE(pty.espera(kContinua)) << pty.saida();
  }

  // Nothing of the key anywhere the program writes but the settings file.
  void nadaDaChave(teste::Pty& pty, const std::string& chave) {
    EXPECT_EQ(pty.saida().find(chave), std::string::npos);
    EXPECT_EQ(pty.saida().find(chave.substr(chave.size() - 6)), std::string::npos);
    for (const char* log : {"logs/stderr.txt", "logs/stdout.txt"})
      EXPECT_EQ(teste::leArquivo(dir / log).find(chave), std::string::npos) << log;
  }

  teste::DirTemp dir;
  ServidorFala servidor;
};

// A good key, typed with blanks around it: one request of a second of
// silence in Brazilian Portuguese, the settings file made private with the
// key alone in it, and the next conversion sent with that key, without
// starting again. Nothing of the key is heard: no message while it is
// typed, only a soft click for each character (one for what was pasted and
// cleared with Ctrl+U), and its length once Enter takes it. The settings
// file is said as the place it is, its path shown.
TEST_F(PrimeiroContato, ChaveBoaETestadaGuardadaEUsadaSemReiniciar) {
  teste::ServidorSpeechDispatcher fala;
  teste::SomEmArquivo som;
  std::vector<std::string> env = som.ambiente();
  env.push_back("FALATEXO_FALA=speech-dispatcher");
  env.push_back("SPEECHD_ADDRESS=" + fala.endereco());
  teste::Pty pty = inicia(servidor.url(), env);
  ASSERT_TRUE(pty.espera(kOferta)) << pty.saida();
  ASSERT_TRUE(fala.esperaTexto("Deseja digitar a chave agora?"));
  pty.escreve("s");
  ASSERT_TRUE(fala.esperaTexto(kDigite)) << pty.saida();
  const std::size_t antesDaChave = fala.mensagens().size();
  // Something pasted by mistake, then cleared.
  pty.escreve("colado por engano");
  std::this_thread::sleep_for(300ms);
  pty.escreve("\x15");
  ASSERT_TRUE(fala.esperaTexto("Linha apagada.")) << pty.saida();
  // Typed as a person types, so that a key spoken as it comes would be heard.
  const std::string digitado = "  " + servidor.chave() + " \t";
  for (const char c : digitado) {
    pty.escreve(std::string(1, c));
    std::this_thread::sleep_for(40ms);
  }
  pty.escreve("\r");
  const std::string recebida = "Chave recebida, com " + std::to_string(servidor.chave().size()) + " caracteres.";
  ASSERT_TRUE(pty.espera(recebida)) << pty.saida();
  ASSERT_TRUE(fala.esperaTexto(recebida));
  {
    const std::vector<std::string> ditos = textos(fala);
    ASSERT_GT(ditos.size(), antesDaChave + 1);
    EXPECT_EQ(ditos[antesDaChave], "Linha apagada.");
    EXPECT_EQ(ditos[antesDaChave + 1], recebida) << "spoken while the key was typed";
    // One soft click a character typed (the tab is none), one for the paste.
    const long ticks = static_cast<long>(digitado.size()) - 1 + 1;
    EXPECT_EQ(som.bytes(), ticks * static_cast<long>(_zuvo::amostrasDoTique(_zuvo::SonsCurtos::kTaxa).size()) * 2);
  }
  ASSERT_TRUE(pty.espera(kTestando));
  ASSERT_TRUE(pty.espera("A chave funciona."));
  ASSERT_TRUE(pty.espera(kGuardada + " (" + arquivo() + ").")) << pty.saida();
  ASSERT_TRUE(fala.esperaTexto(kGuardada + ".")) << "said as a place, not spelled";
  converteAula(pty);
  pty.escreve("n");
  EXPECT_EQ(pty.aguardaFim(), 0);

  const auto pedidos = servidor.pedidos();
  ASSERT_EQ(pedidos.size(), 2u);
  EXPECT_EQ(pedidos[0].chave, servidor.chave());
  EXPECT_EQ(pedidos[0].idioma, "pt-BR");
  EXPECT_EQ(pedidos[0].duracaoMs, 1000);
  EXPECT_EQ(*std::max_element(pedidos[0].amostras.begin(), pedidos[0].amostras.end()), 0);
  EXPECT_EQ(pedidos[1].chave, servidor.chave());
  EXPECT_EQ(pedidos[1].duracaoMs, 600);

  EXPECT_EQ(teste::leArquivo(arquivo()), "chave_google = " + servidor.chave() + "\n");
  EXPECT_EQ(modoDe(arquivo()), 0600u);
  EXPECT_EQ(pty.saida().find("pode ser lido por outras pessoas"), std::string::npos);
  EXPECT_EQ(modoDe(pasta()), 0700u);
  EXPECT_EQ(modoDe(dir / "config"), 0700u);
  nadaDaChave(pty, servidor.chave());
  for (const std::string& dito : textos(fala)) EXPECT_EQ(dito.find("9f3a"), std::string::npos) << dito;
  // The test's bill is no conversion's.
  EXPECT_EQ(pty.saida().find("cobrado"), pty.saida().rfind("cobrado"));
  const std::string log = teste::leArquivo(dir / "logs/stderr.txt");
  EXPECT_NE(log.find("a chave do serviço foi guardada em " + arquivo()), std::string::npos) << log;
}

// Every way of saying no, or of giving up, leads to the name prompt with
// no key, no file and nothing sent.
TEST_F(PrimeiroContato, RecusarOuDesistirLevaAoNomeSemChave) {
  struct Caso {
    const char* nome;
    std::vector<std::pair<std::string, std::string>> passos;  // wait for the first, then type the second
    std::size_t pedidos = 0;
    bool semResposta = false;  // the service never answers
  };
  const std::vector<Caso> casos = {
      {"n", {{kOferta, "n"}}},
      {"Esc na pergunta", {{kOferta, "\x1b"}}},
      {"outra tecla, depois n", {{kOferta, "x"}, {"Opção inválida.", ""}, {kPergunta, "n"}}},
      {"Esc em vez da chave", {{kOferta, "s"}, {kDigite, "abc\x1b"}, {kSemChave, ""}}},
      // An empty line is told, and asked again as often as it comes.
      {"linhas vazias, depois Esc",
       {{kOferta, "s"},
        {kDigite, " \r"},
        {"Nenhuma chave digitada.", ""},
        {kDigite, "\r"},
        {"Nenhuma chave digitada.", ""},
        {kDigite, "\x1b"},
        {kSemChave, ""}}},
      {"chave recusada, e n",
       {{kOferta, "s"}, {kDigite, "AIzaSy-chave-errada\r"},
        {"Deseja digitar a chave de novo? Tecle s para sim ou n para não.", "n"}},
       1},
      {"Esc durante o teste",
       {{kOferta, "s"}, {kDigite, servidor.chave() + "\r"}, {kTestando, "\x1b"},
        {"Teste da chave cancelado; a chave não foi guardada.", ""}},
       1, true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    std::filesystem::remove_all(dir / "config");
    const std::size_t antes = servidor.numeroDePedidos();
    if (c.semResposta) servidor.enfileira(RespostaFala::trava());
    teste::Pty pty = inicia(servidor.url());
    for (const auto& [espera, tecla] : c.passos) {
      ASSERT_TRUE(pty.espera(espera)) << pty.saida();
      if (!tecla.empty()) pty.escreve(tecla);
    }
    ASSERT_TRUE(pty.espera(kPrompt)) << pty.saida();
    pty.escreve("\r");
    EXPECT_EQ(pty.aguardaFim(), 0);
    EXPECT_FALSE(teste::existe(arquivo()));
    EXPECT_EQ(servidor.numeroDePedidos() - antes, c.pedidos);
    EXPECT_EQ(pty.saida().find("A chave funciona."), std::string::npos);
  }
}

// A wrong key is told as Google's refusal of it, with nothing about a file
// (none holds it), and asked for again; what cannot be a key is never sent.
// Said no to at start, the offer comes back after the report of a
// conversion that had no key, and the key given there serves the next one.
TEST_F(PrimeiroContato, ChaveErradaPedeDeNovoEAFaltaDeChaveTrazAOferta) {
  teste::Pty pty = inicia(servidor.url());
  ASSERT_TRUE(pty.espera(kOferta)) << pty.saida();
  pty.escreve("n");
  ASSERT_TRUE(pty.espera(kPrompt)) << pty.saida();
  pty.escreve("aula.wav\r");
  ASSERT_TRUE(pty.espera(kMenu)) << pty.saida();
  pty.escreve("\r");
  ASSERT_TRUE(pty.espera("Nenhuma chave de acesso ao serviço de reconhecimento foi definida.")) << pty.saida();
  ASSERT_TRUE(pty.espera(kPergunta)) << pty.saida();
  EXPECT_EQ(pty.saidaDesdeUltima().find(kContinua), std::string::npos);
  pty.escreve("s");
  digitaChave(pty, "AIzaSy-chave-errada");
  ASSERT_TRUE(pty.espera(kTestando));
  ASSERT_TRUE(pty.espera("O Google recusou a chave: ela não é válida.\r\n")) << pty.saida();
  ASSERT_TRUE(pty.espera("Deseja digitar a chave de novo? Tecle s para sim ou n para não.")) << pty.saida();
  pty.escreve("s");
  digitaChave(pty, "AIza chave com espaço!");
  ASSERT_TRUE(pty.espera("Isso não parece uma chave do Google.")) << pty.saida();
  ASSERT_TRUE(pty.espera(kPergunta)) << pty.saida();
  pty.escreve("s");
  digitaChave(pty, std::string(201, 'a'));
  ASSERT_TRUE(pty.espera("Isso não parece uma chave do Google.")) << pty.saida();
  ASSERT_TRUE(pty.espera(kPergunta)) << pty.saida();
  pty.escreve("s");
  // Backspace takes a whole character back; arrows edit nothing.
  digitaChave(pty, servidor.chave() + "çx\x7f\x7f\x1b[D");
  ASSERT_TRUE(pty.espera("A chave funciona.")) << pty.saida();
  ASSERT_TRUE(pty.espera(kGuardada + " (" + arquivo() + ").")) << pty.saida();
  ASSERT_TRUE(pty.espera(kContinua)) << pty.saida();
  pty.escreve("s");
  converteAula(pty);
  pty.escreve("n");
  EXPECT_EQ(pty.aguardaFim(), 0);

  const auto pedidos = servidor.pedidos();
  ASSERT_EQ(pedidos.size(), 3u);
  EXPECT_EQ(pedidos[0].chave, "AIzaSy-chave-errada");
  EXPECT_EQ(pedidos[1].chave, servidor.chave());
  EXPECT_EQ(pedidos[2].chave, servidor.chave());
  EXPECT_EQ(teste::leArquivo(arquivo()), "chave_google = " + servidor.chave() + "\n");
  nadaDaChave(pty, servidor.chave());
  nadaDaChave(pty, "AIzaSy-chave-errada");
}

// The service out of reach: the cause, then the choice to keep the key all
// the same (written) or for this run only (used, and written nowhere).
TEST_F(PrimeiroContato, SemRedeAChaveFicaAssimMesmoOuSoNestaSessao) {
  struct Caso {
    const char* nome;
    bool semServico;  // nobody listens, else the connection drops
    std::string resposta;
    std::string causa;
  };
  const Caso casos[] = {
      {"guardar assim mesmo", true, "s", "Não foi possível conectar ao serviço de reconhecimento"},
      {"só nesta sessão", false, "n", "A conexão com o serviço de reconhecimento falhou"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    std::filesystem::remove_all(dir / "config");
    ServidorFala fora;
    std::string url = fora.url();
    if (c.semServico) fora.para();
    else fora.enfileira(RespostaFala::derruba());
    teste::Pty pty = inicia(url);
    ASSERT_TRUE(pty.espera(kOferta)) << pty.saida();
    pty.escreve("s");
    digitaChave(pty, fora.chave());
    ASSERT_TRUE(pty.espera(c.causa)) << pty.saida();
    ASSERT_TRUE(pty.espera("Não foi possível testar a chave agora. Deseja guardá-la assim mesmo? Tecle s para "
                           "sim ou n para não."))
        << pty.saida();
    pty.escreve(c.resposta);
    if (c.resposta == "s") {
      ASSERT_TRUE(pty.espera(kGuardada + " (" + arquivo() + ").")) << pty.saida();
      ASSERT_TRUE(pty.espera(kPrompt));
      pty.escreve("\r");
      EXPECT_EQ(teste::leArquivo(arquivo()), "chave_google = " + fora.chave() + "\n");
    } else {
      ASSERT_TRUE(pty.espera("A chave vale só até o programa ser fechado.")) << pty.saida();
      converteAula(pty);
      pty.escreve("n");
      ASSERT_EQ(fora.numeroDePedidos(), 2u);
      EXPECT_EQ(fora.pedidos()[1].chave, fora.chave());
      EXPECT_FALSE(teste::existe(arquivo()));
    }
    EXPECT_EQ(pty.aguardaFim(), 0);
    nadaDaChave(pty, fora.chave());
  }
}

// A settings file of the user's own, read without a key: the key's line is
// replaced where it stands, and every other byte (the byte-order mark,
// comments, CR LF) stays as it was; a mode that let others read it now
// lets only its owner, which is said.
TEST_F(PrimeiroContato, ArquivoExistenteGuardaTudoMenosALinhaDaChave) {
  criaArquivo(kBom + "# meus ajustes\r\nvelocidade = 350\r\nchave_google =\r\n# fim\r\n", 0640);
  teste::Pty pty = inicia(servidor.url());
  ASSERT_TRUE(pty.espera(kOferta)) << pty.saida();
  pty.escreve("s");
  digitaChave(pty, servidor.chave());
  ASSERT_TRUE(pty.espera(kGuardada + " (" + arquivo() + ").")) << pty.saida();
  ASSERT_TRUE(pty.espera("O arquivo de configuração agora só pode ser lido por você.")) << pty.saida();
  ASSERT_TRUE(pty.espera(kPrompt));
  pty.escreve("\r");
  EXPECT_EQ(pty.aguardaFim(), 0);
  EXPECT_EQ(teste::leArquivo(arquivo()),
            kBom + "# meus ajustes\r\nvelocidade = 350\r\nchave_google = " + servidor.chave() + "\r\n# fim\r\n");
  EXPECT_EQ(modoDe(arquivo()), 0600u);
  EXPECT_EQ(pty.saida().find("pode ser lido por outras pessoas"), std::string::npos);
  nadaDaChave(pty, servidor.chave());
}

// A settings file that is a link is not touched: the key works for this
// run, and the user hears where to put it.
TEST_F(PrimeiroContato, ArquivoQueEUmLinkNaoETocadoEAChaveValeNaSessao) {
  std::filesystem::create_directories(pasta());
  teste::escreveArquivo(dir / "meus.conf", "volume = 40\n");
  ASSERT_EQ(symlink((dir / "meus.conf").c_str(), arquivo().c_str()), 0);
  teste::Pty pty = inicia(servidor.url());
  ASSERT_TRUE(pty.espera(kOferta)) << pty.saida();
  pty.escreve("s");
  digitaChave(pty, servidor.chave());
  ASSERT_TRUE(pty.espera("A chave funciona."));
  ASSERT_TRUE(pty.espera("O arquivo de configuração é um link; ele não foi alterado.")) << pty.saida();
  ASSERT_TRUE(pty.espera("A chave vale só até o programa ser fechado. Para guardá-la, escreva chave_google = e a "
                         "chave no arquivo de configuração (" + arquivo() + ")."))
      << pty.saida();
  converteAula(pty);
  pty.escreve("n");
  EXPECT_EQ(pty.aguardaFim(), 0);
  EXPECT_EQ(servidor.numeroDePedidos(), 2u);
  EXPECT_TRUE(std::filesystem::is_symlink(arquivo()));
  EXPECT_EQ(teste::leArquivo(dir / "meus.conf"), "volume = 40\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(pasta()), {}), 1);
  nadaDaChave(pty, servidor.chave());
}

// A key others can read is said aloud at start, with the command that
// mends it; the file keeps its mode, and with a key there is no offer.
TEST_F(PrimeiroContato, ChaveLegivelPorOutrosEAvisadaEmVozEOModoFica) {
  criaArquivo("chave_google = " + servidor.chave() + "\n", 0640);
  teste::ServidorSpeechDispatcher fala;
  teste::SomEmArquivo som;
  std::vector<std::string> env = som.ambiente();
  env.push_back("FALATEXO_FALA=speech-dispatcher");
  env.push_back("SPEECHD_ADDRESS=" + fala.endereco());
  teste::Pty pty = inicia(servidor.url(), env);
  const std::string aviso =
      "O arquivo de configuração com a sua chave pode ser lido por outras pessoas neste computador. Para "
      "protegê-lo, execute o comando: ";
  ASSERT_TRUE(pty.espera(aviso + "chmod 600 " + arquivo())) << pty.saida();
  ASSERT_TRUE(fala.esperaTexto("pode ser lido por outras pessoas")) << pty.saida();
  ASSERT_TRUE(pty.espera(kPrompt));
  ASSERT_TRUE(fala.esperaTexto(kPrompt));
  pty.escreve("\r");
  EXPECT_EQ(pty.aguardaFim(), 0);
  EXPECT_EQ(pty.saida().find("Deseja digitar a chave"), std::string::npos);
  EXPECT_EQ(pty.saida().find(aviso), pty.saida().rfind(aviso));  // once
  EXPECT_EQ(modoDe(arquivo()), 0640u);
  nadaDaChave(pty, servidor.chave());
}

// A settings file that is there but was not read gets its own message at
// start and no offer, and the report of a conversion says the same instead
// of the advice to write the key into it.
TEST_F(PrimeiroContato, ArquivoNaoLidoTemSuaMensagemESemOferta) {
  struct Caso {
    const char* nome;
    std::function<void(const std::string& arquivo)> prepara;
    std::string porque;
  };
  const Caso casos[] = {
      {"grande demais",
       [](const std::string& arquivo) {
         teste::escreveArquivo(arquivo, "velocidade = 300\n# ");
         ASSERT_EQ(truncate(arquivo.c_str(), 64 * 1024 + 1), 0);
       },
       " tem mais de 64 quilobytes e não foi lido."},
      {"uma pasta", [](const std::string& arquivo) { std::filesystem::create_directories(arquivo); },
       " não é um arquivo comum e não foi lido."},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    std::filesystem::remove_all(dir / "config");
    std::filesystem::create_directories(pasta());
    c.prepara(arquivo());
    const std::string mensagem = "O arquivo de configuração (" + arquivo() + ")" + c.porque;
    teste::Pty pty = inicia(servidor.url());
    ASSERT_TRUE(pty.espera(mensagem)) << pty.saida();
    ASSERT_TRUE(pty.espera(kPrompt)) << pty.saida();
    pty.escreve("aula.wav\r");
    ASSERT_TRUE(pty.espera(kMenu)) << pty.saida();
    pty.escreve("\r");
    ASSERT_TRUE(pty.espera(mensagem)) << pty.saida();
    ASSERT_TRUE(pty.espera(kContinua)) << pty.saida();
    pty.escreve("n");
    EXPECT_EQ(pty.aguardaFim(), 0);
    EXPECT_EQ(pty.saida().find("Deseja digitar a chave"), std::string::npos);
    EXPECT_EQ(pty.saida().find("Escreva chave_google"), std::string::npos);
    EXPECT_EQ(servidor.numeroDePedidos(), 0u);
  }
}

TEST(Acesso, OQuePodeSerUmaChaveDoGoogle) {
  const std::pair<std::string, bool> casos[] = {
      {"AIzaSyDaGmWKa4JsXZ-HjGw7ISLn_3namBGewQe", true},
      {"a", true},
      {std::string(200, 'x'), true},
      {std::string(201, 'x'), false},
      {"", false},
      {"AIza Sy", false},
      {"AIzaSy.abc", false},
      {"AIzaSy/abc", false},
      {"chave_google=abc", false},
      {"AIzaSyçã", false},
      {"AIzaSy\x01", false},
  };
  for (const auto& [chave, pode] : casos) EXPECT_EQ(acesso::pareceChave(chave), pode) << chave;
}

}  // namespace
