// Transcription with the real audio toolkit, the real client and a local
// stand-in for the service; what the user hears comes from a recording console.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "converter/transcricao.h"
#include "support/console_gravado.h"
#include "support/fixtures.h"
#include "support/servidor_fala.h"

namespace {

using teste::RespostaFala;

const std::string kDividido = "Arquivo possui mais de 3 minutos, será dividido em partes menores.";
const std::string kDica =
    "Isso pode acontecer caso a parte tenha um longo período de pausa na fala, pode ser "
    "necessário cortar usando um editor de áudio.";
const std::string kOutras = "As outras partes foram convertidas e salvas.";
const std::string kTodas = "Todas as partes foram convertidas, e juntadas no arquivo:";
const std::string kCarregado = "Áudio carregado com sucesso, tentando reconhecer voz";

struct Ambiente {
  teste::DirTemp dir;
  teste::ServidorFala servidor;
  teste::ComConsoleGravado console;
  reconhecimento::Cliente cliente{[this] {
    reconhecimento::Configuracao c;
    c.url = servidor.url();
    c.chave = servidor.chave();
    c.esperaInicial = std::chrono::milliseconds(1);
    return c;
  }()};

  Pedido pedidoWav(long long ms) {
    Pedido p;
    p.nome = p.origem = p.audio = p.leitura = dir / "aula.wav";
    p.idioma = "pt-BR";
    p.novoCaminho = dir / "aula.txt";
    teste::criaWav(p.leitura, ms);
    return p;
  }
  std::vector<std::string> falas() const { return console.console.falas(); }
  std::vector<std::string> arquivos() const {
    std::vector<std::string> nomes;
    for (const auto& e : std::filesystem::directory_iterator(dir.caminho()))
      nomes.push_back(e.path().filename().string());
    std::sort(nomes.begin(), nomes.end());
    return nomes;
  }
};

// The frames the service received, grouped into the parts they came from.
std::vector<long long> quadrosPorParte(const std::vector<teste::PedidoFala>& pedidos,
                                       const std::vector<long long>& partesEsperadasMs) {
  std::vector<long long> partes;
  size_t i = 0;
  for (long long esperadoMs : partesEsperadasMs) {
    long long soma = 0;
    while (i < pedidos.size() && soma < esperadoMs * 16) soma += pedidos[i++].quadros;
    partes.push_back(soma);
  }
  for (; i < pedidos.size(); ++i) partes.push_back(pedidos[i].quadros);
  return partes;
}

TEST(Transcricao, SplitsByTheWorkingLength) {
  struct Caso {
    long long duracaoMs;
    std::vector<long long> partesMs;  // empty: a single pass
  };
  const std::vector<Caso> casos = {
      {180001, {}},
      {180002, {180000, 1}},
      {400000, {180000, 180000, 39999}},
      {360001, {180000, 180000}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.duracaoMs);
    Ambiente a;
    int parte = 0;
    a.servidor.defineResposta([&](const teste::PedidoFala& p) {
      return RespostaFala::texto("trecho" + std::to_string(p.indice));
    });
    Pedido pedido = a.pedidoWav(caso.duracaoMs);
    transcreve(a.cliente, pedido);
    auto pedidos = a.servidor.pedidos();
    ASSERT_FALSE(pedidos.empty());
    for (const auto& p : pedidos) EXPECT_EQ(p.idioma, "pt-BR");

    std::vector<std::string> esperadas;
    std::string texto;
    for (size_t i = 0; i < pedidos.size(); ++i) texto += (i ? " trecho" : "trecho") + std::to_string(i);
    if (caso.partesMs.empty()) {
      long long total = 0;
      for (const auto& p : pedidos) total += p.quadros;
      EXPECT_EQ(total, caso.duracaoMs * 16);  // read whole, not by the working length
      esperadas = {kCarregado, "Arquivo de texto gerado:", pedido.novoCaminho};
      EXPECT_EQ(teste::leArquivo(pedido.novoCaminho), texto);
    } else {
      std::vector<long long> quadros;
      for (long long ms : caso.partesMs) quadros.push_back(ms * 16);
      EXPECT_EQ(quadrosPorParte(pedidos, caso.partesMs), quadros);
      esperadas.push_back(kDividido);
      for (parte = 1; parte <= static_cast<int>(caso.partesMs.size()); ++parte) {
        esperadas.push_back("Convertendo a parte " + std::to_string(parte));
        esperadas.push_back("Parte convertida");
      }
      esperadas.push_back(kTodas);
      esperadas.push_back(pedido.novoCaminho);
      // Every part is written after a space, so the parts join on one line.
      std::string conteudo = teste::leArquivo(pedido.novoCaminho);
      EXPECT_EQ(conteudo.substr(0, 7), " trecho");
      std::string semQuebras = conteudo;
      std::replace(semQuebras.begin(), semQuebras.end(), '\n', ' ');
      EXPECT_EQ(semQuebras, " " + texto);
    }
    EXPECT_EQ(a.falas(), esperadas);
    EXPECT_EQ(a.arquivos(), (std::vector<std::string>{"aula.txt", "aula.wav"}));
  }
}

TEST(Transcricao, AClickFollowsEachConvertedPart) {
  Ambiente a;
  Pedido pedido = a.pedidoWav(180002);
  transcreve(a.cliente, pedido);
  const auto& c = a.console.console.chamadas;
  int cliques = 0;
  for (size_t i = 0; i < c.size(); ++i) {
    if (c[i] == "sintClek:") {
      ++cliques;
      ASSERT_GT(i, 0u);
      EXPECT_EQ(c[i - 1], "sintWriteln:Parte convertida");
    }
  }
  EXPECT_EQ(cliques, 2);
}

TEST(Transcricao, FirstPartFailingLeavesAnEarlierTranscriptAsItWas) {
  Ambiente a;
  Pedido pedido = a.pedidoWav(200000);
  teste::escreveArquivo(pedido.novoCaminho, "transcrição anterior");
  a.servidor.enfileira(RespostaFala::erro(403, "PERMISSION_DENIED", "The caller does not have permission"));
  transcreve(a.cliente, pedido);
  auto f = a.falas();
  ASSERT_EQ(f.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(f.begin(), f.begin() + 5),
            (std::vector<std::string>{kDividido, "Convertendo a parte 1",
                                      "Ocorreu um erro ao tentar converter a parte 1", kDica,
                                      "Mensagem de erro:"}));
  EXPECT_EQ(f[5], "ErroDoServico");
  EXPECT_NE(f[6].find("The caller does not have permission"), std::string::npos) << f[6];
  EXPECT_EQ(teste::leArquivo(pedido.novoCaminho), "transcrição anterior");
  EXPECT_EQ(a.arquivos(), (std::vector<std::string>{"aula.txt", "aula.wav"}));
}

TEST(Transcricao, SecondPartFailingKeepsTheFirstPartsText) {
  Ambiente a;
  Pedido pedido = a.pedidoWav(400000);
  long long recebidos = 0;
  a.servidor.defineResposta([&](const teste::PedidoFala& p) {
    long long antes = recebidos;
    recebidos += p.quadros;
    if (antes >= 180000 * 16) return RespostaFala::vazia();
    return RespostaFala::texto("primeira");
  });
  transcreve(a.cliente, pedido);
  auto f = a.falas();
  ASSERT_EQ(f.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(f.begin(), f.begin() + 8),
            (std::vector<std::string>{kDividido, "Convertendo a parte 1", "Parte convertida",
                                      "Convertendo a parte 2",
                                      "Ocorreu um erro ao tentar converter a parte 2", kDica, kOutras,
                                      "Mensagem de erro:"}));
  EXPECT_EQ(f[8], "NadaReconhecido");
  std::string conteudo = teste::leArquivo(pedido.novoCaminho);
  EXPECT_EQ(conteudo.substr(0, 9), " primeira");
  EXPECT_EQ(conteudo.find("Convertendo"), std::string::npos);
  EXPECT_EQ(a.arquivos(), (std::vector<std::string>{"aula.txt", "aula.wav"}));
}

TEST(Transcricao, SinglePassFailureReportsTheMessageOnly) {
  Ambiente a;
  Pedido pedido = a.pedidoWav(3000);
  a.servidor.enfileira(RespostaFala::vazia());
  transcreve(a.cliente, pedido);
  auto f = a.falas();
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0], kCarregado);
  EXPECT_EQ(f[1], "Não foi possível converter o arquivo especificado para texto.");
  EXPECT_EQ(f[2].rfind("Mensagem de erro: ", 0), 0u) << f[2];
  EXPECT_GT(f[2].size(), std::string("Mensagem de erro: ").size());
  EXPECT_FALSE(teste::existe(pedido.novoCaminho));
}

TEST(Transcricao, SinglePassReportsATranscriptThatCannotBeSaved) {
  Ambiente a;
  Pedido pedido = a.pedidoWav(3000);
  ASSERT_EQ(mkdir(pedido.novoCaminho.c_str(), 0755), 0);
  transcreve(a.cliente, pedido);
  auto f = a.falas();
  ASSERT_EQ(f.size(), 5u);
  EXPECT_EQ(f[1], "O áudio foi convertido, mas não foi possível salvar o arquivo txt.");
  EXPECT_EQ(f[2], "Mensagem de erro:");
  EXPECT_EQ(f[3], "ErroDeArquivo");
  EXPECT_NE(f[4].find(pedido.novoCaminho), std::string::npos) << f[4];
  // The click comes once the text is recognised, before saving.
  const auto& c = a.console.console.chamadas;
  EXPECT_NE(std::find(c.begin(), c.end(), "sintClek:"), c.end());
}

TEST(Transcricao, ConvertedWavIsGoneBeforeRecognitionOnASinglePassAndKeptWhenSplit) {
  for (bool falha : {false, true}) {
    Ambiente a;
    Pedido pedido = a.pedidoWav(2000);
    pedido.mp3 = true;
    bool wavExistiaNoPedido = true;
    a.servidor.defineResposta([&](const teste::PedidoFala&) {
      wavExistiaNoPedido = teste::existe(pedido.leitura);
      return falha ? RespostaFala::vazia() : RespostaFala::texto("olá");
    });
    transcreve(a.cliente, pedido);
    EXPECT_FALSE(wavExistiaNoPedido);
    EXPECT_FALSE(teste::existe(pedido.leitura));
  }
  Ambiente a;
  Pedido pedido = a.pedidoWav(180002);
  pedido.mp3 = true;
  transcreve(a.cliente, pedido);
  EXPECT_TRUE(teste::existe(pedido.leitura));
}

TEST(Transcricao, PartFilesNeverTakeAnExistingFileAndNeverStay) {
  Ambiente a;
  Pedido pedido = a.pedidoWav(180002);
  teste::escreveArquivo(pedido.audio + ".part", "meu arquivo");
  std::vector<bool> parteNoDisco;
  a.servidor.defineResposta([&](const teste::PedidoFala&) {
    // The part is read and deleted before the request goes out.
    parteNoDisco.push_back(teste::existe(a.dir / "aula.wav (1).part"));
    return RespostaFala::texto("ok");
  });
  transcreve(a.cliente, pedido);
  EXPECT_EQ(teste::leArquivo(pedido.audio + ".part"), "meu arquivo");
  for (bool noDisco : parteNoDisco) EXPECT_FALSE(noDisco);
  EXPECT_EQ(a.arquivos(), (std::vector<std::string>{"aula.txt", "aula.wav", "aula.wav.part"}));
}

TEST(Transcricao, AWorkingFileThatIsNoWavIsNotHandled) {
  Ambiente a;
  Pedido pedido = a.pedidoWav(1000);
  teste::escreveArquivo(pedido.leitura, "OggS não é wav");
  EXPECT_THROW(transcreve(a.cliente, pedido), Falha);
  EXPECT_TRUE(a.falas().empty());
}

}  // namespace
