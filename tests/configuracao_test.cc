// The settings file and the environment over it.
#include "configuracao/configuracao.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <cctype>

#include "comum/falha.h"
#include "support/ambiente.h"
#include "support/fixtures.h"

namespace {

using configuracao::Ajustes;
using configuracao::Fala;

struct Resultado {
  Ajustes ajustes;
  std::vector<std::string> avisos;
};

Resultado le(const std::string& arquivo, std::map<std::string, std::string> ambiente = {}) {
  Resultado r;
  r.ajustes = configuracao::interpreta(
      arquivo, "/home/ana/.config/falatexo/falatexo.conf",
      [&ambiente](const char* nome) -> const char* {
        auto i = ambiente.find(nome);
        return i == ambiente.end() ? nullptr : i->second.c_str();
      },
      r.avisos);
  return r;
}

TEST(Configuracao, ArquivoBemFormado) {
  Resultado r = le(
      "# Falatexo\n"
      "\n"
      "   # comentário com espaços antes\n"
      "chave_google=AIzaSy-segredo-123\n"
      "  endereco_google   =   http://127.0.0.1:8080  \n"
      "fala = speech-dispatcher\r\n"
      "velocidade = 350\n"
      "volume=0\n"
      "voz = Letícia\n"
      "pedidos_simultaneos = 8\n"
      "pontuacao = nao\n"
      "legendas = vtt\n"
      "\t\n");
  EXPECT_TRUE(r.avisos.empty()) << r.avisos.front();
  EXPECT_EQ(r.ajustes.chaveGoogle, "AIzaSy-segredo-123");
  EXPECT_EQ(r.ajustes.enderecoGoogle, "http://127.0.0.1:8080");
  EXPECT_EQ(r.ajustes.fala, Fala::SpeechDispatcher);
  EXPECT_EQ(r.ajustes.velocidade, 350);
  EXPECT_EQ(r.ajustes.volume, 0);
  EXPECT_EQ(r.ajustes.voz, "Letícia");
  EXPECT_EQ(r.ajustes.pedidosSimultaneos, 8);
  EXPECT_FALSE(r.ajustes.pontuacao);
  EXPECT_EQ(r.ajustes.legendas, "vtt");
}

TEST(Configuracao, SemArquivoValemOsPadroes) {
  Resultado r = le("");
  EXPECT_TRUE(r.avisos.empty());
  EXPECT_EQ(r.ajustes.chaveGoogle, "");
  EXPECT_EQ(r.ajustes.enderecoGoogle, "https://speech.googleapis.com");
  EXPECT_EQ(r.ajustes.fala, Fala::Automatica);
  EXPECT_FALSE(r.ajustes.velocidade);
  EXPECT_FALSE(r.ajustes.volume);
  EXPECT_FALSE(r.ajustes.voz);
  EXPECT_EQ(r.ajustes.pedidosSimultaneos, 8);
  EXPECT_TRUE(r.ajustes.pontuacao);
  EXPECT_EQ(r.ajustes.legendas, "nao");
}

// Each bad line gives one warning naming the file and its line, and the
// setting keeps its default; the lines around it still count.
TEST(Configuracao, LinhasRuinsDaoUmAvisoCadaEValeOPadrao) {
  struct Caso {
    std::string linha;
    std::string noAviso;
  };
  const std::vector<Caso> casos = {
      {"velocidade = 79", "velocidade"},
      {"velocidade = 501", "velocidade"},
      {"velocidade = rápida", "velocidade"},
      {"velocidade = 300 palavras", "velocidade"},
      {"volume = -1", "volume"},
      {"volume = 101", "volume"},
      {"pedidos_simultaneos = 0", "pedidos_simultaneos"},
      {"pedidos_simultaneos = 17", "pedidos_simultaneos"},
      {"fala = orca", "fala"},
      {"pontuacao = talvez", "pontuacao"},
      {"legendas = ass", "legendas"},
      {"endereco_google = speech.googleapis.com", "endereco_google"},
      {"voz =", "voz"},
      {"velocidad = 200", "velocidad"},
      {"apenas uma frase", "="},
      {"fala = nenhuma \xff\xfe", "UTF-8"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.linha);
    Resultado r = le("volume = 40\n# x\n" + c.linha + "\npedidos_simultaneos = 2\n");
    ASSERT_EQ(r.avisos.size(), 1u);
    EXPECT_NE(r.avisos[0].find("/home/ana/.config/falatexo/falatexo.conf"), std::string::npos) << r.avisos[0];
    EXPECT_NE(r.avisos[0].find("linha 3"), std::string::npos) << r.avisos[0];
    EXPECT_NE(r.avisos[0].find(c.noAviso), std::string::npos) << r.avisos[0];
    EXPECT_EQ(r.ajustes.volume, 40);  // a bad line keeps what came before
    EXPECT_EQ(r.ajustes.pedidosSimultaneos, 2);
    EXPECT_FALSE(r.ajustes.velocidade);
    EXPECT_EQ(r.ajustes.fala, Fala::Automatica);
    EXPECT_TRUE(r.ajustes.pontuacao);
    EXPECT_EQ(r.ajustes.legendas, "nao");
    EXPECT_EQ(r.ajustes.enderecoGoogle, "https://speech.googleapis.com");
  }
}

TEST(Configuracao, OAmbienteVenceOArquivoNomeANome) {
  Resultado r = le("chave_google = do-arquivo\nvelocidade = 200\nvolume = 30\nfala = nenhuma\nlegendas = vtt\n",
                   {{"FALATEXO_GOOGLE_API_KEY", "do-ambiente"},
                    {"FALATEXO_LEGENDAS", "srt"},
                    {"FALATEXO_VELOCIDADE", "400"},
                    {"FALATEXO_VOLUME", ""},  // empty counts as unset
                    {"FALATEXO_PONTUACAO", "nao"},
                    {"FALATEXO_PEDIDOS_SIMULTANEOS", "1"},
                    {"FALATEXO_GOOGLE_SPEECH_URL", "http://127.0.0.1:9"},
                    {"FALATEXO_VOZ", "pt"}});
  EXPECT_TRUE(r.avisos.empty());
  EXPECT_EQ(r.ajustes.chaveGoogle, "do-ambiente");
  EXPECT_EQ(r.ajustes.velocidade, 400);
  EXPECT_EQ(r.ajustes.volume, 30);
  EXPECT_EQ(r.ajustes.fala, Fala::Nenhuma);
  EXPECT_FALSE(r.ajustes.pontuacao);
  EXPECT_EQ(r.ajustes.legendas, "srt");
  EXPECT_EQ(r.ajustes.pedidosSimultaneos, 1);
  EXPECT_EQ(r.ajustes.enderecoGoogle, "http://127.0.0.1:9");
  EXPECT_EQ(r.ajustes.voz, "pt");
}

TEST(Configuracao, VariavelInvalidaEIgnoradaComUmAviso) {
  Resultado r = le("velocidade = 200\n", {{"FALATEXO_VELOCIDADE", "9000"}, {"FALATEXO_FALA", "alta"}});
  ASSERT_EQ(r.avisos.size(), 2u);
  EXPECT_NE(r.avisos[0].find("FALATEXO_FALA"), std::string::npos) << r.avisos[0];
  EXPECT_NE(r.avisos[1].find("FALATEXO_VELOCIDADE"), std::string::npos) << r.avisos[1];
  EXPECT_EQ(r.ajustes.velocidade, 200);
  EXPECT_EQ(r.ajustes.fala, Fala::Automatica);
}

// A key on a line that goes wrong must not reach the log through its warning.
TEST(Configuracao, AvisoNuncaTrazAChave) {
  const std::string chave = "AIzaSyD-minha-chave-secreta-42";
  Resultado r = le("chave_google " + chave + "\nchave_google: " + chave + "\nchave-google = " + chave +
                   "\nchave_google = " + chave + "\xff\n");
  ASSERT_EQ(r.avisos.size(), 4u);
  for (const auto& aviso : r.avisos) EXPECT_EQ(aviso.find("minha-chave"), std::string::npos) << aviso;
}

// What some editors write, and what people write after a value, is read as
// they meant it: a byte-order mark is no part of the first name, and " #"
// opens a comment, while a "#" inside a value stays in it.
TEST(Configuracao, MarcaDeOrdemEComentariosNoFimDaLinha) {
  struct Caso {
    std::string arquivo;
    std::string chave;
    std::string voz;
    std::optional<int> velocidade;
    std::size_t avisos;
  };
  const std::string bom = "\xEF\xBB\xBF";
  const std::vector<Caso> casos = {
      {bom + "chave_google = abc\n", "abc", "", std::nullopt, 0},
      {bom + "chave_google = abc\r\nvoz = pt\r\n", "abc", "pt", std::nullopt, 0},
      {bom + "# comentário\nchave_google = abc\n", "abc", "", std::nullopt, 0},
      {bom, "", "", std::nullopt, 0},
      // Only at the very start: the mark on a later line is a wrong name.
      {"voz = pt\n" + bom + "chave_google = abc\n", "", "pt", std::nullopt, 1},
      {"velocidade = 300 # rápido\n", "", "", 300, 0},
      {"velocidade = 300\t# rápido\n", "", "", 300, 0},
      {"velocidade = 300 #\n", "", "", 300, 0},
      {"voz = pt-br+f4   # feminina # de novo\n", "", "pt-br+f4", std::nullopt, 0},
      {"chave_google = abc#def\n", "abc#def", "", std::nullopt, 0},
      {"voz = pt#1 # a primeira\n", "", "pt#1", std::nullopt, 0},
      {"voz=#1\n", "", "#1", std::nullopt, 0},
      {"velocidade = 300#rápido\n", "", "", std::nullopt, 1},
      {"voz = # nenhuma\n", "", "", std::nullopt, 1},
      {"\t# só comentário = 3\n", "", "", std::nullopt, 0},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.arquivo);
    Resultado r = le(c.arquivo);
    EXPECT_EQ(r.avisos.size(), c.avisos) << (r.avisos.empty() ? "" : r.avisos.front());
    EXPECT_EQ(r.ajustes.chaveGoogle, c.chave);
    EXPECT_EQ(r.ajustes.voz.value_or(""), c.voz);
    EXPECT_EQ(r.ajustes.velocidade, c.velocidade);
  }
}

// The model, the phrase file, and where the key came from (for the
// messages that tell the user where to mend it).
TEST(Configuracao, ModeloFrasesEOrigemDaChave) {
  Resultado r = le("chave_google = do-arquivo\nmodelo = latest_short\nfrases = /home/ana/vocabulario.txt\n");
  EXPECT_TRUE(r.avisos.empty());
  EXPECT_EQ(r.ajustes.modelo, "latest_short");
  EXPECT_EQ(r.ajustes.frases, "/home/ana/vocabulario.txt");
  EXPECT_EQ(r.ajustes.arquivo, "/home/ana/.config/falatexo/falatexo.conf");
  EXPECT_FALSE(r.ajustes.chaveDoAmbiente);

  r = le("chave_google = do-arquivo\nmodelo = latest_short\n",
         {{"FALATEXO_GOOGLE_API_KEY", "do-ambiente"},
          {"FALATEXO_MODELO", "automático"},
          {"FALATEXO_FRASES", "/tmp/f.txt"}});
  EXPECT_TRUE(r.avisos.empty());
  EXPECT_TRUE(r.ajustes.chaveDoAmbiente);
  EXPECT_EQ(r.ajustes.modelo, "automatico");
  EXPECT_EQ(r.ajustes.frases, "/tmp/f.txt");

  // Defaults: the automatic model, frases.txt beside the settings file.
  r = le("", {{"XDG_CONFIG_HOME", "/srv/cfg"}});
  EXPECT_EQ(r.ajustes.modelo, "automatico");
  EXPECT_EQ(r.ajustes.frases, "/srv/cfg/falatexo/frases.txt");
  EXPECT_FALSE(r.ajustes.chaveDoAmbiente);

  r = le("modelo = latest long\n");
  ASSERT_EQ(r.avisos.size(), 1u);
  EXPECT_NE(r.avisos[0].find("modelo"), std::string::npos) << r.avisos[0];
  EXPECT_EQ(r.ajustes.modelo, "automatico");
}

// The example file shipped with the package, every line uncommented, is a
// valid settings file naming every setting: it cannot drift from the parser.
TEST(Configuracao, ExemploDoPacoteTodoDescomentadoEValido) {
  std::istringstream exemplo(teste::leArquivo(std::string(FALATEXO_FONTES) + "/doc/falatexo.conf.exemplo"));
  std::string arquivo, linha;
  int ajustes = 0;
  while (std::getline(exemplo, linha)) {
    if (linha.size() > 1 && linha[0] == '#' && std::islower(static_cast<unsigned char>(linha[1])) &&
        linha.find(" = ") != std::string::npos) {
      arquivo += linha.substr(1) + "\n";
      ++ajustes;
    }
  }
  Resultado r = le(arquivo);
  EXPECT_TRUE(r.avisos.empty()) << r.avisos.front();
  EXPECT_EQ(ajustes, 11) << "a setting missing from the example?\n" << arquivo;
}

TEST(Configuracao, CaminhoSegueXdgConfigHome) {
  std::map<std::string, std::string> amb = {{"XDG_CONFIG_HOME", "/srv/cfg"}};
  auto ambiente = [&amb](const char* nome) -> const char* {
    auto i = amb.find(nome);
    return i == amb.end() ? nullptr : i->second.c_str();
  };
  EXPECT_EQ(configuracao::caminhoDoArquivo(ambiente), "/srv/cfg/falatexo/falatexo.conf");
  amb.clear();
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(configuracao::caminhoDoArquivo(ambiente), std::string(home) + "/.config/falatexo/falatexo.conf");
}

// carrega() reads the real file, warns about its permissions, and writes
// every warning to standard error.
class CarregaConfiguracao : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"FALATEXO_GOOGLE_API_KEY", "FALATEXO_GOOGLE_SPEECH_URL", "FALATEXO_FALA",
                          "FALATEXO_VELOCIDADE", "FALATEXO_VOLUME", "FALATEXO_VOZ",
                          "FALATEXO_PEDIDOS_SIMULTANEOS", "FALATEXO_PONTUACAO", "FALATEXO_MODELO",
                          "FALATEXO_FRASES"})
      limpas_.push_back(std::make_unique<teste::ComVariavel>(v, std::nullopt));
    mkdir((dir / "falatexo").c_str(), 0700);
  }

  // Runs carrega() with standard error caught in a file.
  std::string carrega(configuracao::Ajustes& ajustes) {
    std::fflush(stderr);
    int salvo = dup(2);
    int arq = open((dir / "erros").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(arq, 2);
    close(arq);
    ajustes = configuracao::carrega();
    std::fflush(stderr);
    dup2(salvo, 2);
    close(salvo);
    return teste::leArquivo(dir / "erros");
  }

  std::string arquivo() const { return dir / "falatexo/falatexo.conf"; }
  teste::DirTemp dir;
  teste::ComVariavel xdg{"XDG_CONFIG_HOME", dir.caminho()};
  std::vector<std::unique_ptr<teste::ComVariavel>> limpas_;
};

TEST_F(CarregaConfiguracao, ChaveLegivelPorOutrosDaUmAvisoEValeAssimMesmo) {
  teste::escreveArquivo(arquivo(), "chave_google = segredo-do-arquivo-77\nvelocidade = 10\n");
  struct Caso {
    mode_t modo;
    int avisos;  // the bad line, plus the permission warning when others may read
  };
  for (const Caso c : {Caso{0644, 2}, Caso{0640, 2}, Caso{0604, 2}, Caso{0600, 1}, Caso{0400, 1}}) {
    SCOPED_TRACE(c.modo);
    ASSERT_EQ(chmod(arquivo().c_str(), c.modo), 0);
    configuracao::Ajustes a;
    std::string erros = carrega(a);
    EXPECT_EQ(a.chaveGoogle, "segredo-do-arquivo-77");
    EXPECT_EQ(a.chaveExposta, c.avisos == 2);
    EXPECT_EQ(std::count(erros.begin(), erros.end(), '\n'), c.avisos) << erros;
    EXPECT_EQ(erros.find("segredo"), std::string::npos) << erros;
    if (c.avisos == 2) {
      EXPECT_NE(erros.find("chmod 600 " + arquivo()), std::string::npos) << erros;
    }
  }
}

TEST_F(CarregaConfiguracao, SemChaveNoArquivoPermissaoNaoImporta) {
  teste::escreveArquivo(arquivo(), "velocidade = 300\n");
  chmod(arquivo().c_str(), 0644);
  teste::ComVariavel chave("FALATEXO_GOOGLE_API_KEY", "do-ambiente");
  configuracao::Ajustes a;
  EXPECT_EQ(carrega(a), "");
  EXPECT_EQ(a.velocidade, 300);
  EXPECT_EQ(a.chaveGoogle, "do-ambiente");
  EXPECT_FALSE(a.chaveExposta);
}

TEST_F(CarregaConfiguracao, ArquivoQueNaoSeLeNaoParaNada) {
  configuracao::Ajustes a;
  EXPECT_EQ(carrega(a), "");  // no file at all: defaults, no warning
  EXPECT_EQ(a.pedidosSimultaneos, 8);
  EXPECT_EQ(configuracao::avisoDoNaoLido(a), "");

  mkdir(arquivo().c_str(), 0700);  // a folder where the file should be
  std::string erros = carrega(a);
  EXPECT_EQ(std::count(erros.begin(), erros.end(), '\n'), 1) << erros;
  EXPECT_NE(erros.find(arquivo()), std::string::npos) << erros;
  EXPECT_EQ(a.fala, Fala::Automatica);
  EXPECT_EQ(configuracao::avisoDoNaoLido(a),
            "O arquivo de configuração (" + arquivo() + ") não é um arquivo comum e não foi lido.");
}

// A settings file is a few lines: a huge one (a mistake, a file put there by
// something else) is not read, so the start costs no time nor memory, and
// one warning says why; the environment still counts. Up to 64 KiB is read.
TEST_F(CarregaConfiguracao, ArquivoDeMaisDe64KiBNaoELido) {
  teste::ComVariavel volume("FALATEXO_VOLUME", "30");
  struct Caso {
    off_t tamanho;
    bool lido;
  };
  for (const Caso c : {Caso{64 * 1024, true}, Caso{64 * 1024 + 1, false},
                       Caso{3LL * 1024 * 1024 * 1024, false}}) {
    SCOPED_TRACE(c.tamanho);
    teste::escreveArquivo(arquivo(), "velocidade = 300\n# ");
    // Sparse: the rest reads as zero bytes inside the comment, and costs no disk.
    ASSERT_EQ(truncate(arquivo().c_str(), c.tamanho), 0);
    configuracao::Ajustes a;
    std::string erros = carrega(a);
    EXPECT_EQ(a.volume, 30);
    if (c.lido) {
      EXPECT_EQ(erros, "");
      EXPECT_EQ(a.velocidade, 300);
      EXPECT_EQ(a.naoLido, "");
    } else {
      EXPECT_EQ(configuracao::avisoDoNaoLido(a),
                "O arquivo de configuração (" + arquivo() + ") tem mais de 64 quilobytes e não foi lido.");
      EXPECT_EQ(std::count(erros.begin(), erros.end(), '\n'), 1) << erros;
      EXPECT_NE(erros.find(arquivo()), std::string::npos) << erros;
      EXPECT_NE(erros.find("64 KiB"), std::string::npos) << erros;
      EXPECT_FALSE(a.velocidade);
    }
  }
}

// The key the user gives is written into their own file: the key's line
// alone changes, in place or added at the end with the file's own line
// ending; the file keeps its mode, but nobody else may read it any more
// (which is told); a new file and its folders are private; whatever the
// file looks like, it reads back with the new key.
TEST(GuardaChave, TrocaSoALinhaDaChaveOuAcrescentaUma) {
  const std::string k = "AIzaSy-Nova_chave-123";
  const std::string bom = "\xEF\xBB\xBF";
  struct Caso {
    const char* nome;
    std::optional<std::string> antes;  // nothing: no file yet
    mode_t modo;
    std::string depois;
  };
  const std::vector<Caso> casos = {
      {"arquivo novo", std::nullopt, 0, "chave_google = " + k + "\n"},
      {"BOM, CR LF e comentários: a linha trocada no lugar",
       bom + "# meus ajustes\r\nfala = nenhuma\r\n  chave_google = velha # a antiga\r\n# fim\r\nvolume = 40", 0640,
       bom + "# meus ajustes\r\nfala = nenhuma\r\n  chave_google = " + k + " # a antiga\r\n# fim\r\nvolume = 40"},
      {"a chave logo depois do BOM", bom + "chave_google=velha\n", 0600, bom + "chave_google=" + k + "\n"},
      {"sem a linha, CR LF: acrescentada com CR LF", "fala = nenhuma\r\n# chave_google = comentada\r\n", 0644,
       "fala = nenhuma\r\n# chave_google = comentada\r\nchave_google = " + k + "\r\n"},
      {"sem fim de linha no fim", "fala = nenhuma", 0600, "fala = nenhuma\nchave_google = " + k + "\n"},
      {"arquivo vazio", "", 0604, "chave_google = " + k + "\n"},
      {"escrita pelo grupo, lida por todos", "voz = pt\n", 0664, "voz = pt\nchave_google = " + k + "\n"},
      {"só o BOM", bom, 0600, bom + "chave_google = " + k + "\n"},
      {"valor vazio", "chave_google =\r\nvoz = pt\r\n", 0600, "chave_google = " + k + "\r\nvoz = pt\r\n"},
      {"duas linhas da chave", "chave_google = a\nvoz = x\nchave_google = b\n", 0600,
       "chave_google = " + k + "\nvoz = x\nchave_google = " + k + "\n"},
      {"um nome parecido", "chave_google_velha = x\n", 0600,
       "chave_google_velha = x\nchave_google = " + k + "\n"},
      // Skipped when read (no UTF-8), and yet the user's line for the key.
      {"valor que não é UTF-8", "chave_google = ve\xffha # \xff\n", 0600, "chave_google = " + k + " # \xff\n"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    teste::DirTemp dir;
    const std::string pasta = dir / "config/falatexo";
    const std::string arquivo = pasta + "/falatexo.conf";
    if (c.antes) {
      std::filesystem::create_directories(pasta);
      teste::escreveArquivo(arquivo, *c.antes);
      ASSERT_EQ(chmod(arquivo.c_str(), c.modo), 0);
    }
    bool ficouPrivado = false;
    ASSERT_NO_THROW(ficouPrivado = configuracao::guardaChave(arquivo, k));
    EXPECT_EQ(teste::leArquivo(arquivo), c.depois);
    struct stat st{};
    ASSERT_EQ(stat(arquivo.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.antes ? c.modo & ~0044u : 0600);
    EXPECT_EQ(ficouPrivado, c.antes && (c.modo & 0044) != 0);
    if (!c.antes) {
      for (const std::string& p : {dir / "config", pasta}) {
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << p;
      }
    }
    // Nothing left beside it: the temporary file became the file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(pasta), {}), 1);
    std::vector<std::string> avisos;
    EXPECT_EQ(configuracao::interpreta(teste::leArquivo(arquivo), arquivo, [](const char*) { return nullptr; }, avisos)
                  .chaveGoogle,
              k);
  }
}

// A file that is not plainly the user's settings file is not touched, and
// the reason says why without the key.
TEST(GuardaChave, LinkPastaFifoEArquivoGrandeNaoSaoTocados) {
  const std::string k = "AIzaSy-Nova_chave-123";
  struct Caso {
    const char* nome;
    std::function<void(const std::string& pasta, const std::string& arquivo)> prepara;
    std::string motivo;
  };
  const std::vector<Caso> casos = {
      {"link simbólico",
       [](const std::string& pasta, const std::string& arquivo) {
         teste::escreveArquivo(pasta + "/meus.conf", "fala = nenhuma\n");
         ASSERT_EQ(symlink("meus.conf", arquivo.c_str()), 0);
       },
       "O arquivo de configuração é um link; ele não foi alterado."},
      {"link simbólico sem destino",
       [](const std::string&, const std::string& arquivo) { ASSERT_EQ(symlink("nada.conf", arquivo.c_str()), 0); },
       "O arquivo de configuração é um link; ele não foi alterado."},
      {"outro nome do mesmo arquivo",
       [](const std::string& pasta, const std::string& arquivo) {
         teste::escreveArquivo(pasta + "/meus.conf", "fala = nenhuma\n");
         ASSERT_EQ(link((pasta + "/meus.conf").c_str(), arquivo.c_str()), 0);
       },
       "O arquivo de configuração é um link; ele não foi alterado."},
      {"uma pasta", [](const std::string&, const std::string& arquivo) { ASSERT_EQ(mkdir(arquivo.c_str(), 0700), 0); },
       "O arquivo de configuração não é um arquivo comum; ele não foi alterado."},
      {"um canal (FIFO)",
       [](const std::string&, const std::string& arquivo) { ASSERT_EQ(mkfifo(arquivo.c_str(), 0600), 0); },
       "O arquivo de configuração não é um arquivo comum; ele não foi alterado."},
      {"mais de 64 KiB",
       [](const std::string&, const std::string& arquivo) {
         teste::escreveArquivo(arquivo, "fala = nenhuma\n# ");
         ASSERT_EQ(truncate(arquivo.c_str(), 64 * 1024 + 1), 0);
       },
       "O arquivo de configuração tem mais de 64 quilobytes; ele não foi alterado."},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    teste::DirTemp dir;
    const std::string pasta = dir / "falatexo";
    const std::string arquivo = pasta + "/falatexo.conf";
    std::filesystem::create_directories(pasta);
    c.prepara(pasta, arquivo);
    std::map<std::string, std::string> antes;
    for (const auto& e : std::filesystem::directory_iterator(pasta))
      antes[e.path().filename()] = std::filesystem::is_regular_file(e.symlink_status()) ? teste::leArquivo(e.path()) : "";
    try {
      configuracao::guardaChave(arquivo, k);
      ADD_FAILURE() << "written";
    } catch (const comum::Falha& f) {
      EXPECT_EQ(f.tipo, comum::TipoDeFalha::ErroDeArquivo);
      EXPECT_EQ(std::string(f.what()), c.motivo);
    }
    std::map<std::string, std::string> depois;
    for (const auto& e : std::filesystem::directory_iterator(pasta))
      depois[e.path().filename()] = std::filesystem::is_regular_file(e.symlink_status()) ? teste::leArquivo(e.path()) : "";
    EXPECT_EQ(depois, antes);
  }
}

// A folder that cannot be made is the system's reason, said in Portuguese.
TEST(GuardaChave, PastaQueNaoPodeSerCriadaDizPorque) {
  teste::DirTemp dir;
  teste::escreveArquivo(dir / "config", "um arquivo onde a pasta devia estar");
  try {
    configuracao::guardaChave(dir / "config/falatexo/falatexo.conf", "AIzaSy-Nova_chave-123");
    ADD_FAILURE() << "written";
  } catch (const comum::Falha& f) {
    EXPECT_EQ(std::string(f.what()),
              "Não foi possível criar a pasta " + dir / "config/falatexo" + ": parte do caminho não é uma pasta.");
  }
  EXPECT_EQ(teste::leArquivo(dir / "config"), "um arquivo onde a pasta devia estar");
}

// A kill between writing the temporary file and renaming it leaves a
// file holding the key beside the settings: the next start removes it,
// and nothing else that merely looks like it.
TEST(GuardaChave, TemporarioDeixadoPorUmaMorteEApagadoNoInicio) {
  teste::DirTemp dir;
  const std::string pasta = dir / "falatexo";
  std::filesystem::create_directories(pasta);
  const std::string arquivo = pasta + "/falatexo.conf";
  teste::escreveArquivo(arquivo, "fala = nenhuma\n");
  struct Entrada {
    std::string nome;
    std::function<void(const std::string& caminho)> cria;
    bool apagada;
  };
  const auto comum = [](const std::string& c) { teste::escreveArquivo(c, "chave_google = AIzaSy-segredo\n"); };
  const std::vector<Entrada> entradas = {
      {".falatexo.conf.novo-Ab3xYz", comum, true},
      {".falatexo.conf.novo-000000", comum, true},
      {".falatexo.conf.novo-Ab3xY", comum, false},      // one character short
      {".falatexo.conf.novo-Ab3xYz1", comum, false},    // one too many
      {".falatexo.conf.novo-Ab3x.z", comum, false},     // not mkostemp's
      {"falatexo.conf.novo-Ab3xYz", comum, false},      // not hidden
      {".outro.conf.novo-Ab3xYz", comum, false},        // another file's
      {".falatexo.conf.novo-Pasta1", [](const std::string& c) { std::filesystem::create_directory(c); }, false},
      {".falatexo.conf.novo-Link01",
       [&](const std::string& c) { ASSERT_EQ(symlink(arquivo.c_str(), c.c_str()), 0); }, false},
  };
  for (const Entrada& e : entradas) e.cria(pasta + "/" + e.nome);
  // Another user's file under the very name is theirs (only root can make one here).
  const std::string alheio = pasta + "/.falatexo.conf.novo-Alheio";
  comum(alheio);
  const bool comAlheio = ::geteuid() == 0 && ::chown(alheio.c_str(), 54321, 54321) == 0;
  if (!comAlheio) std::filesystem::remove(alheio);

  teste::ComVariavel xdg("XDG_CONFIG_HOME", dir.caminho());
  testing::internal::CaptureStderr();
  EXPECT_EQ(configuracao::carrega().fala, configuracao::Fala::Nenhuma);
  testing::internal::GetCapturedStderr();
  for (const Entrada& e : entradas)
    EXPECT_EQ(teste::existe(pasta + "/" + e.nome), !e.apagada) << e.nome;
  if (comAlheio) {
    EXPECT_TRUE(teste::existe(alheio));
  }
  EXPECT_EQ(teste::leArquivo(arquivo), "fala = nenhuma\n");
  EXPECT_TRUE(teste::existe(arquivo));
}

}  // namespace
