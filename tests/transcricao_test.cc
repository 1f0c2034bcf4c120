// Transcription with the real audio toolkit, the real client and a local
// stand-in for the service; what the user hears comes from a recording console.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <filesystem>

#include "converter/transcricao.h"
#include "support/ambiente.h"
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
  teste::DirTemp estado;
  teste::ComVariavel xdg{"XDG_STATE_HOME", estado.caminho()};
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

TEST(Transcricao, DivideConformeODuracaoDeTrabalho) {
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

TEST(Transcricao, UmCliqueSegueCadaParteConvertida) {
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

TEST(Transcricao, FalhaNaPrimeiraParteDeixaOTextoAnteriorComoEstava) {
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

TEST(Transcricao, FalhaNaSegundaParteGuardaOTextoDaPrimeira) {
  Ambiente a;
  Pedido pedido = a.pedidoWav(400000);
  long long recebidos = 0;
  a.servidor.defineResposta([&](const teste::PedidoFala& p) {
    long long antes = recebidos;
    recebidos += p.quadros;
    if (antes >= 180000 * 16) return RespostaFala::erro(400, "INVALID_ARGUMENT", "Audio ruim.");
    return RespostaFala::texto("primeira");
  });
  transcreve(a.cliente, pedido);
  auto f = a.falas();
  ASSERT_EQ(f.size(), 11u);
  EXPECT_EQ(std::vector<std::string>(f.begin(), f.begin() + 8),
            (std::vector<std::string>{kDividido, "Convertendo a parte 1", "Parte convertida",
                                      "Convertendo a parte 2",
                                      "Ocorreu um erro ao tentar converter a parte 2", kDica, kOutras,
                                      "Mensagem de erro:"}));
  EXPECT_EQ(f[8], "ErroDoServico");
  EXPECT_EQ(f[10], "Para continuar de onde parou, converta o mesmo arquivo de novo.");
  std::string conteudo = teste::leArquivo(pedido.novoCaminho);
  EXPECT_EQ(conteudo.substr(0, 9), " primeira");
  EXPECT_EQ(conteudo.find("Convertendo"), std::string::npos);
  EXPECT_EQ(a.arquivos(), (std::vector<std::string>{"aula.txt", "aula.wav"}));
}

// A part with no speech (a break, music) adds nothing and the next part
// follows; a first part with none still empties an earlier transcript.
TEST(Transcricao, ParteSemFalaNaoInterrompeAsOutras) {
  for (int silenciosa : {1, 2}) {
    SCOPED_TRACE(silenciosa);
    Ambiente a;
    Pedido pedido = a.pedidoWav(400000);
    teste::escreveArquivo(pedido.novoCaminho, "transcrição anterior");
    long long recebidos = 0;
    a.servidor.defineResposta([&](const teste::PedidoFala& p) {
      int parte = static_cast<int>(recebidos / (180000 * 16)) + 1;
      recebidos += p.quadros;
      return parte == silenciosa ? RespostaFala::vazia() : RespostaFala::texto("p" + std::to_string(parte));
    });
    transcreve(a.cliente, pedido);
    std::vector<std::string> esperadas = {kDividido};
    for (int parte = 1; parte <= 3; ++parte) {
      esperadas.push_back("Convertendo a parte " + std::to_string(parte));
      esperadas.push_back(parte == silenciosa ? "Parte sem fala reconhecida" : "Parte convertida");
    }
    esperadas.push_back(kTodas);
    esperadas.push_back(pedido.novoCaminho);
    EXPECT_EQ(a.falas(), esperadas);
    std::string texto = teste::leArquivo(pedido.novoCaminho);
    EXPECT_EQ(texto.find("transcrição anterior"), std::string::npos);
    EXPECT_EQ(texto.rfind(silenciosa == 1 ? " p2" : " p1", 0), 0u) << texto;
    for (int parte = 1; parte <= 3; ++parte)
      EXPECT_EQ(texto.find("p" + std::to_string(parte)) != std::string::npos, parte != silenciosa) << texto;
  }
}

// A recording that cannot be read is told, whichever route it would take,
// and the request ends there instead of the program.
TEST(Transcricao, AudioIlegivelEDitoENaoEncerraOPrograma) {
  Ambiente a;
  Pedido pedido = a.pedidoWav(1000);
  teste::escreveArquivo(pedido.leitura, "OggS isto não é áudio de verdade");
  transcreve(a.cliente, pedido);
  auto f = a.falas();
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[0], "Não foi possível ler o arquivo de áudio.");
  EXPECT_EQ(f[1], "Mensagem de erro:");
  EXPECT_EQ(f[2], "ErroDeAudio");
  EXPECT_NE(f[3].find(pedido.leitura), std::string::npos) << f[3];
  EXPECT_EQ(a.servidor.numeroDePedidos(), 0u);
}

TEST(Transcricao, EmPartesDizQueOTextoNaoPodeSerSalvo) {
  Ambiente a;
  Pedido pedido = a.pedidoWav(180002);
  ASSERT_EQ(mkdir(pedido.novoCaminho.c_str(), 0755), 0);
  transcreve(a.cliente, pedido);
  auto f = a.falas();
  ASSERT_EQ(f.size(), 6u);
  EXPECT_EQ(f[2], "O áudio foi convertido, mas não foi possível salvar o arquivo txt.");
  EXPECT_EQ(f[3], "Mensagem de erro:");
  EXPECT_EQ(f[4], "ErroDeArquivo");
}

// While the service works the user hears a soft tick now and then; Esc gives
// the request up as a failure of it, and other keys are dropped on the way.
TEST(Transcricao, EsperaTemTiqueEEscCancela) {
  {
    Ambiente a;
    Pedido pedido = a.pedidoWav(2000);
    a.servidor.defineResposta([](const teste::PedidoFala&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(900));
      return RespostaFala::texto("demorou");
    });
    transcreve(a.cliente, pedido, Espera{std::chrono::milliseconds(200)});
    const auto& c = a.console.console.chamadas;
    EXPECT_GE(std::count(c.begin(), c.end(), "sintTique:"), 2);
    EXPECT_EQ(teste::leArquivo(pedido.novoCaminho), "demorou");
  }
  for (bool emPartes : {false, true}) {
    SCOPED_TRACE(emPartes);
    Ambiente a;
    Pedido pedido = a.pedidoWav(emPartes ? 200000 : 2000);
    bool liberado = false;
    std::atomic<bool> esperando{false};
    std::mutex m;
    std::condition_variable cv;
    a.servidor.defineResposta([&](const teste::PedidoFala& p) {
      if (emPartes && p.indice < 4) return RespostaFala::texto("antes");
      esperando = true;
      std::unique_lock l(m);
      cv.wait_for(l, std::chrono::seconds(30), [&] { return liberado; });
      return RespostaFala::texto("tarde demais");
    });
    // Typed while the last part is with the service.
    a.console.console.teclasNaEspera = {"x", std::string("\0\x48", 2), "\x1b"};
    a.console.console.teclasDigitadas = [&] { return esperando.load(); };
    transcreve(a.cliente, pedido);
    {
      std::lock_guard l(m);
      liberado = true;
    }
    cv.notify_all();
    auto f = a.falas();
    EXPECT_TRUE(a.console.console.teclasNaEspera.empty());
    if (emPartes) {
      auto falha = std::find(f.begin(), f.end(), "Ocorreu um erro ao tentar converter a parte 2");
      ASSERT_EQ(f.end() - falha, 7);
      EXPECT_EQ(std::vector<std::string>(falha + 1, falha + 5),
                (std::vector<std::string>{kDica, kOutras, "Mensagem de erro:", "Cancelado"}));
      EXPECT_EQ(f.back(), "Para continuar de onde parou, converta o mesmo arquivo de novo.");
      EXPECT_EQ(teste::leArquivo(pedido.novoCaminho).substr(0, 6), " antes");
    } else {
      ASSERT_EQ(f.size(), 3u);
      EXPECT_EQ(f[1], "Não foi possível converter o arquivo especificado para texto.");
      EXPECT_NE(f[2].find("cancelad"), std::string::npos) << f[2];
      EXPECT_FALSE(teste::existe(pedido.novoCaminho));
    }
  }
}

// A second Esc (or any key) typed after the one that gave up the wait is
// dropped with it: it must not answer the question that follows.
TEST(Transcricao, TeclasDaEsperaSaoDescartadasAoFimDela) {
  Ambiente a;
  Pedido pedido = a.pedidoWav(2000);
  bool liberado = false;
  std::atomic<bool> esperando{false};
  std::mutex m;
  std::condition_variable cv;
  a.servidor.defineResposta([&](const teste::PedidoFala&) {
    esperando = true;
    std::unique_lock l(m);
    cv.wait_for(l, std::chrono::seconds(30), [&] { return liberado; });
    return RespostaFala::texto("tarde demais");
  });
  a.console.console.teclasNaEspera = {"\x1b", "\x1b", "s"};
  a.console.console.teclasDigitadas = [&] { return esperando.load(); };
  transcreve(a.cliente, pedido);
  {
    std::lock_guard l(m);
    liberado = true;
  }
  cv.notify_all();
  EXPECT_TRUE(a.console.console.teclasNaEspera.empty());
}

}  // namespace
