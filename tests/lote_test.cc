// Batches of recordings over real folders, a real state database and a local
// stand-in for the service: what each recording's turn says, how the
// summary counts it, and that nothing is billed on a guess.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "converter/lote.h"
#include "estado/resumo.h"
#include "support/ambiente.h"
#include "support/console_gravado.h"
#include "support/fixtures.h"
#include "support/registros.h"
#include "support/servidor_fala.h"

namespace {

using teste::RespostaFala;

const std::string kJaExiste =
    "Já existe um texto com o nome deste arquivo; para convertê-lo de novo, converta só esse arquivo, pelo nome.";
const std::string kAlterado =
    "O texto deste arquivo foi alterado depois da conversão; para convertê-lo de novo, converta só esse arquivo, "
    "pelo nome.";
const std::string kDicaDasLegendas =
    "Para gerar as legendas de um arquivo já convertido, converta só esse arquivo, pelo nome.";

std::string resumo(int convertidos, int antes, int comErro) {
  return "Arquivos convertidos: " + std::to_string(convertidos) + ". Já convertidos antes: " + std::to_string(antes) +
         ". Com erro: " + std::to_string(comErro) + ".";
}

class Lote : public ::testing::Test {
 public:
  Lote() {
    // Each recording's text says how long it is, so two recordings never
    // give the same text.
    servidor.defineResposta(
        [](const teste::PedidoFala& p) { return RespostaFala::texto("fala de " + std::to_string(p.duracaoMs)); });
  }

  // The folder as one batch, the language chosen in the menu; what was said.
  std::vector<std::string> converte(const std::string& legendas = "nao", std::deque<std::string> teclas = {}) {
    return converteItens(lote::itensDe({dir.caminho()}), legendas, std::move(teclas));
  }
  std::vector<std::string> converteItens(const std::vector<lote::Item>& itens, const std::string& legendas = "nao",
                                         std::deque<std::string> teclas = {}) {
    reconhecimento::Configuracao c;
    c.url = servidor.url();
    c.chave = servidor.chave();
    c.legendas = legendas;
    teste::ComConsoleGravado console;
    console.console.escolhas = {1};
    console.console.teclas = std::move(teclas);
    lote::converte(reconhecimento::Cliente(c), itens);
    EXPECT_TRUE(console.console.teclas.empty());
    return console.console.falas();
  }
  // One recording named alone.
  std::vector<std::string> converteSo(const std::string& nome, const std::string& legendas = "nao") {
    return converteItens({{dir / nome, true}}, legendas);
  }

  static bool disse(const std::vector<std::string>& falas, const std::string& frase) {
    return std::find(falas.begin(), falas.end(), frase) != falas.end();
  }
  static long long quantas(const std::vector<std::string>& falas, const std::string& frase) {
    return std::count(falas.begin(), falas.end(), frase);
  }

  teste::DirTemp estado;
  teste::ComVariavel xdg{"XDG_STATE_HOME", estado.caminho()};
  teste::DirTemp dir;
  teste::ServidorFala servidor;
};

// Two recordings whose texts would share a name each get a text of their
// own, and neither is sent again in later batches.
TEST_F(Lote, DuasGravacoesComOMesmoNomeDeTextoTemUmTextoCada) {
  teste::criaWav(dir / "aula.wav", 3000);
  teste::criaWav(dir / "outra.wav", 2000);
  ASSERT_EQ(teste::executa({"sox", dir / "outra.wav", dir / "aula.flac"}), 0);
  std::filesystem::remove(dir / "outra.wav");

  std::vector<std::string> f = converte();
  EXPECT_EQ(quantas(f, "Arquivo de texto gerado:"), 2);
  EXPECT_TRUE(disse(f, resumo(2, 0, 0)));
  const std::string primeiro = teste::leArquivo(dir / "aula.txt"), segundo = teste::leArquivo(dir / "aula (1).txt");
  EXPECT_TRUE(primeiro.rfind("fala de ", 0) == 0 && segundo.rfind("fala de ", 0) == 0) << primeiro << segundo;
  EXPECT_NE(primeiro, segundo);

  for (int vez = 0; vez < 2; ++vez) {
    SCOPED_TRACE(vez);
    f = converte();
    EXPECT_EQ(f, (std::vector<std::string>{"Selecione com as setas o idioma do áudio",
                                           "Arquivo 1 de 2: " + dir / "aula.flac", "Já convertido.",
                                           "Arquivo 2 de 2: " + dir / "aula.wav", "Já convertido.", resumo(0, 2, 0),
                                           }));
  }
  EXPECT_EQ(servidor.numeroDePedidos(), 2u);
  EXPECT_EQ(teste::leArquivo(dir / "aula.txt"), primeiro);
  EXPECT_EQ(teste::leArquivo(dir / "aula (1).txt"), segundo);
}

// Any bytes a Linux name may hold are recorded as they are.
TEST_F(Lote, NomesComQuebraDeLinhaETabulacao) {
  teste::criaWav(dir / "aula\nde hoje.wav", 1000);
  teste::criaWav(dir / "prova\tfinal.wav", 1500);
  std::vector<std::string> f = converte();
  EXPECT_TRUE(disse(f, resumo(2, 0, 0)));
  EXPECT_FALSE(teste::leArquivo(dir / "aula\nde hoje.txt").empty());
  EXPECT_FALSE(teste::leArquivo(dir / "prova\tfinal.txt").empty());
  f = converte();
  EXPECT_EQ(quantas(f, "Já convertido."), 2);
  EXPECT_TRUE(disse(f, resumo(0, 2, 0)));
  EXPECT_EQ(servidor.numeroDePedidos(), 2u);
}

// Esc at the resume question gives that recording up and ends the batch,
// counted as cancelled, not as a failure.
TEST_F(Lote, EscNaPerguntaDeContinuarEncerraOLote) {
  teste::criaWavMarcado(dir / "a longa.wav", 400000);
  teste::criaWav(dir / "b curta.wav", 1000);
  servidor.defineResposta([](const teste::PedidoFala& p) {
    if (teste::inicioMarcadoMs(p.amostras) >= 360000) return RespostaFala::erro(400, "INVALID_ARGUMENT", "Ruim.");
    return RespostaFala::texto("parte");
  });
  std::vector<std::string> f = converteItens({{dir / "a longa.wav", true}});
  ASSERT_TRUE(disse(f, "Para continuar de onde parou, converta o mesmo arquivo de novo."));
  const std::size_t antes = servidor.numeroDePedidos();

  f = converte("nao", {"\x1b"});
  EXPECT_TRUE(disse(f, "A conversão anterior deste arquivo parou depois da parte 2. Deseja continuar de onde parou?"));
  EXPECT_TRUE(disse(f, "Conversão cancelada."));
  EXPECT_FALSE(disse(f, "Arquivo 2 de 2: " + dir / "b curta.wav"));
  EXPECT_EQ(f.back(), resumo(0, 0, 0) + " Cancelados: 1.");
  EXPECT_EQ(servidor.numeroDePedidos(), antes);
}

// Subtitles asked for after a folder was converted: said, never billed on
// a guess; the recording named alone gets them.
TEST_F(Lote, LegendasPedidasDepoisNaoReconvertemOLote) {
  teste::criaWav(dir / "aula 1.wav", 1000);
  teste::criaWav(dir / "aula 2.wav", 1500);
  converte();
  ASSERT_EQ(servidor.numeroDePedidos(), 2u);

  std::vector<std::string> f = converte("srt");
  EXPECT_EQ(f, (std::vector<std::string>{"Selecione com as setas o idioma do áudio",
                                         "Arquivo 1 de 2: " + dir / "aula 1.wav", "Já convertido, sem legendas.",
                                         "Arquivo 2 de 2: " + dir / "aula 2.wav", "Já convertido, sem legendas.",
                                         resumo(0, 2, 0), kDicaDasLegendas}));
  EXPECT_EQ(servidor.numeroDePedidos(), 2u);
  EXPECT_FALSE(teste::existe(dir / "aula 1.srt"));

  f = converteSo("aula 1.wav", "srt");
  EXPECT_TRUE(disse(f, "Arquivo de legendas gerado:"));
  EXPECT_TRUE(teste::existe(dir / "aula 1.srt"));
  EXPECT_EQ(servidor.numeroDePedidos(), 3u);

  f = converte("srt");
  EXPECT_EQ(std::vector<std::string>(f.begin() + 1, f.end()),
            (std::vector<std::string>{"Arquivo 1 de 2: " + dir / "aula 1.wav", "Já convertido.",
                                      "Arquivo 2 de 2: " + dir / "aula 2.wav", "Já convertido, sem legendas.",
                                      resumo(0, 2, 0), kDicaDasLegendas}));
}

// A text at the transcript's name that the records cannot vouch for is
// never billed over in a batch; named alone, the recording is converted
// beside it.
TEST_F(Lote, TextoQueNaoEConversaoIntactaNaoGastaNoLote) {
  teste::criaWav(dir / "outra.wav", 1500);  // done before: makes the folder a batch
  converteSo("outra.wav");
  struct Caso {
    const char* nome;
    std::function<void(Lote&)> prepara;
    std::string frase;
  };
  const std::vector<Caso> casos = {
      {"texto do usuário", [](Lote& l) { teste::escreveArquivo(l.dir / "aula.txt", "minhas notas da aula"); },
       kJaExiste},
      {"texto de outro programa, registros novos",
       [](Lote& l) {
         l.converteSo("aula.wav");
         teste::nosRegistros(l.estado.caminho(), "DELETE FROM arquivos WHERE caminho = ?", {l.dir / "aula.txt"});
       },
       kJaExiste},
      {"texto nosso editado",
       [](Lote& l) {
         l.converteSo("aula.wav");
         teste::escreveArquivo(l.dir / "aula.txt", teste::leArquivo(l.dir / "aula.txt") + "\nminhas notas");
       },
       kAlterado},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    for (const char* nome : {"aula.txt", "aula (1).txt"}) std::filesystem::remove(dir / nome);
    teste::criaWav(dir / "aula.wav", 1000);
    c.prepara(*this);
    const std::string texto = teste::leArquivo(dir / "aula.txt");
    const std::size_t pedidos = servidor.numeroDePedidos();
    std::vector<std::string> f = converte();
    EXPECT_EQ(std::vector<std::string>(f.begin() + 1, f.end()),
              (std::vector<std::string>{"Arquivo 1 de 2: " + dir / "aula.wav", c.frase,
                                        "Arquivo 2 de 2: " + dir / "outra.wav", "Já convertido.", resumo(0, 2, 0)}));
    EXPECT_EQ(servidor.numeroDePedidos(), pedidos);
    EXPECT_EQ(teste::leArquivo(dir / "aula.txt"), texto);

    f = converteSo("aula.wav");
    EXPECT_TRUE(disse(f, dir / "aula (1).txt"));
    EXPECT_EQ(teste::leArquivo(dir / "aula.txt"), texto);
  }
}

// A folder the older version converted, known from its line records, stays
// converted; the records are then kept aside for a return to it.
TEST_F(Lote, PastaConvertidaPelaVersaoAnteriorContinuaConvertida) {
  const std::string pasta = estado / "falatexo";
  ASSERT_TRUE(std::filesystem::create_directories(pasta));
  std::string transcritos, origens;
  for (int i : {1, 2}) {
    const std::string gravacao = dir / ("aula " + std::to_string(i) + ".wav");
    const std::string texto = dir / ("aula " + std::to_string(i) + ".txt"), conteudo = "texto " + std::to_string(i);
    teste::criaWav(gravacao, 1000 * i);
    teste::escreveArquivo(texto, conteudo);
    struct stat g{}, t{};
    ASSERT_EQ(stat(gravacao.c_str(), &g), 0);
    ASSERT_EQ(stat(texto.c_str(), &t), 0);
    // What the older version kept: the text by device, inode, size and
    // digest; the recording by path, size, time and a digest of its size,
    // first and last megabyte (all of it, when small).
    const std::string bytes = teste::leArquivo(gravacao);
    const std::string identidade = std::to_string(t.st_dev) + "\t" + std::to_string(t.st_ino) + "\t" +
                                   std::to_string(t.st_size) + "\t" + estado::resumo(conteudo);
    transcritos += std::to_string(t.st_dev) + " " + std::to_string(t.st_ino) + " " + std::to_string(t.st_size) + " " +
                   estado::resumo(conteudo) + " " + texto + "\n";
    origens += "T\t" + identidade + "\t" + std::to_string(bytes.size()) + "\t" +
               std::to_string(g.st_mtim.tv_sec * 1000000000LL + g.st_mtim.tv_nsec) + "\t" +
               estado::resumo(std::to_string(bytes.size()) + bytes) + "\t1\t" + gravacao + "\t" + texto + "\n";
  }
  teste::escreveArquivo(pasta + "/transcritos", transcritos);
  teste::escreveArquivo(pasta + "/origens", origens);

  const std::vector<std::string> f = converte();
  EXPECT_EQ(quantas(f, "Já convertido."), 2);
  EXPECT_TRUE(disse(f, resumo(0, 2, 0)));
  EXPECT_EQ(servidor.numeroDePedidos(), 0u);
  EXPECT_EQ(teste::leArquivo(pasta + "/transcritos.antigo"), transcritos);
  EXPECT_EQ(teste::leArquivo(pasta + "/origens.antigo"), origens);
  EXPECT_FALSE(teste::existe(pasta + "/transcritos"));
  EXPECT_FALSE(teste::existe(pasta + "/origens"));
}

}  // namespace
