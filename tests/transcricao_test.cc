// Transcription with the real audio toolkit, the real client and a local
// stand-in for the service; what the user hears comes from a recording console.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <set>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <filesystem>
#include <functional>
#include <map>

#include "comum/duracao.h"
#include "converter/falatexo.h"
#include "converter/transcricao.h"
#include "reconhecimento/flac.h"
#include "estado/transcritos.h"
#include "support/ambiente.h"
#include "support/console_gravado.h"
#include "support/fixtures.h"
#include "support/registros.h"
#include "support/servidor_fala.h"

namespace {


using teste::RespostaFala;
using pedido::Pedido;
using transcricao::Espera;
using transcricao::falaTempoCobrado;
using transcricao::textoDoQueFalta;
using transcricao::textoPorCento;
using transcricao::transcreve;

const std::string kDividido = "Arquivo possui mais de 3 minutos, será dividido em partes menores.";
const std::string kDica =
    "Isso pode acontecer caso a parte tenha um longo período de pausa na fala, pode ser "
    "necessário cortar usando um editor de áudio.";
const std::string kOutras = "As outras partes foram convertidas e salvas.";
const std::string kTodas = "Todas as partes foram convertidas, e juntadas no arquivo:";
const std::string kCarregado = "Áudio carregado com sucesso, tentando reconhecer voz";

struct Bancada {
  explicit Bancada(int simultaneos = 8) : simultaneos(simultaneos) {}
  int simultaneos;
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
    c.pedidosSimultaneos = simultaneos;
    return c;
  }()};

  Pedido pedidoWav(long long ms) {
    Pedido p;
    p.nome = p.origem = p.audio = p.leitura = dir / "aula.wav";
    p.idioma = "pt-BR";
    p.novoCaminho = dir / "aula.txt";
    teste::criaWavMarcado(p.leitura, ms);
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

// The part (from 1) a request's audio came from, by the recording's marks.
int parteDe(const teste::PedidoFala& p) { return static_cast<int>(teste::inicioMarcadoMs(p.amostras) / 180000) + 1; }

// A piece's text: where it starts, in 5-second blocks.
std::string marca(const teste::PedidoFala& p) { return "t" + std::to_string(teste::inicioMarcadoMs(p.amostras) / 5000); }

// The frames the service received, by the part they came from.
std::vector<long long> quadrosPorParte(const std::vector<teste::PedidoFala>& pedidos) {
  std::vector<long long> partes;
  for (const auto& p : pedidos) {
    const auto parte = static_cast<size_t>(parteDe(p));
    if (partes.size() < parte) partes.resize(parte);
    partes[parte - 1] += p.quadros;
  }
  return partes;
}

// What a run that wrote parts 1..`ate` (all, when 0) writes when every
// piece's text is its mark: each part after a space, its pieces in the
// recording's order.
std::string transcritoEsperado(const std::vector<teste::PedidoFala>& pedidos, int ate = 0) {
  std::map<int, std::map<long long, std::string>> partes;
  for (const auto& p : pedidos)
    if (p.statusRespondido == 200) partes[parteDe(p)][teste::inicioMarcadoMs(p.amostras)] = marca(p);
  std::string texto;
  for (const auto& [parte, pedacos] : partes) {
    if (ate && parte > ate) break;
    texto += " ";
    bool primeiro = true;
    for (const auto& [inicio, m] : pedacos) {
      texto += (primeiro ? "" : " ") + m;
      primeiro = false;
    }
  }
  return texto;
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
    Bancada a;
    int parte = 0;
    a.servidor.defineResposta([&](const teste::PedidoFala& p) { return RespostaFala::texto(marca(p)); });
    Pedido pedido = a.pedidoWav(caso.duracaoMs);
    transcreve(a.cliente, pedido);
    auto pedidos = a.servidor.pedidos();
    ASSERT_FALSE(pedidos.empty());
    for (const auto& p : pedidos) EXPECT_EQ(p.idioma, "pt-BR");

    std::vector<std::string> esperadas;
    if (caso.partesMs.empty()) {
      long long total = 0;
      for (const auto& p : pedidos) total += p.quadros;
      EXPECT_EQ(total, caso.duracaoMs * 16);  // read whole, not by the working length
      esperadas = {kCarregado, "Arquivo de texto gerado:", pedido.novoCaminho};
      EXPECT_EQ(teste::leArquivo(pedido.novoCaminho), transcritoEsperado(pedidos).substr(1));
    } else {
      std::vector<long long> quadros;
      for (long long ms : caso.partesMs) quadros.push_back(ms * 16);
      EXPECT_EQ(quadrosPorParte(pedidos), quadros);
      esperadas.push_back(kDividido);
      for (parte = 1; parte <= static_cast<int>(caso.partesMs.size()); ++parte) {
        esperadas.push_back("Convertendo a parte " + std::to_string(parte));
        esperadas.push_back("Parte convertida");
      }
      esperadas.push_back(kTodas);
      esperadas.push_back(pedido.novoCaminho);
      // Every part is written after a space, so the parts join on one line.
      std::string conteudo = teste::leArquivo(pedido.novoCaminho);
      EXPECT_EQ(conteudo.substr(0, 4), " t0 ");
      std::string semQuebras = conteudo;
      std::replace(semQuebras.begin(), semQuebras.end(), '\n', ' ');
      EXPECT_EQ(semQuebras, transcritoEsperado(pedidos));
    }
    EXPECT_EQ(a.falas(), esperadas);
    EXPECT_EQ(a.arquivos(), (std::vector<std::string>{"aula.txt", "aula.wav"}));
  }
}

TEST(Transcricao, UmCliqueSegueCadaParteConvertida) {
  Bancada a;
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

// A refusal that is not about the audio: no advice to cut it.
TEST(Transcricao, FalhaNaPrimeiraParteDeixaOTextoAnteriorComoEstava) {
  Bancada a;
  Pedido pedido = a.pedidoWav(200000);
  teste::escreveArquivo(pedido.novoCaminho, "transcrição anterior");
  a.servidor.enfileira(RespostaFala::erro(403, "PERMISSION_DENIED", "The caller does not have permission"));
  transcreve(a.cliente, pedido);
  auto f = a.falas();
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(f.begin(), f.begin() + 3),
            (std::vector<std::string>{kDividido, "Convertendo a parte 1",
                                      "Ocorreu um erro ao tentar converter a parte 1"}));
  EXPECT_EQ(f[3],
            "Esta chave do Google não tem permissão para usar o reconhecimento de fala. Confira as restrições "
            "da chave no console do Google Cloud.");
  EXPECT_EQ(teste::leArquivo(pedido.novoCaminho), "transcrição anterior");
  EXPECT_EQ(a.arquivos(), (std::vector<std::string>{"aula.txt", "aula.wav"}));
}

TEST(Transcricao, FalhaNaSegundaParteGuardaOTextoDaPrimeira) {
  Bancada a;
  Pedido pedido = a.pedidoWav(400000);
  a.servidor.defineResposta([&](const teste::PedidoFala& p) {
    if (parteDe(p) >= 2) return RespostaFala::erro(400, "INVALID_ARGUMENT", "Audio ruim.");
    return RespostaFala::texto("primeira");
  });
  transcreve(a.cliente, pedido);
  auto f = a.falas();
  ASSERT_EQ(f.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(f.begin(), f.begin() + 7),
            (std::vector<std::string>{kDividido, "Convertendo a parte 1", "Parte convertida",
                                      "Convertendo a parte 2",
                                      "Ocorreu um erro ao tentar converter a parte 2", kDica, kOutras}));
  EXPECT_NE(f[7].find("Audio ruim."), std::string::npos) << f[7];
  EXPECT_EQ(f[8], "Para continuar de onde parou, converta o mesmo arquivo de novo.");
  std::string conteudo = teste::leArquivo(pedido.novoCaminho);
  EXPECT_EQ(conteudo.substr(0, 9), " primeira");
  EXPECT_EQ(conteudo.find("Convertendo"), std::string::npos);
  EXPECT_EQ(a.arquivos(), (std::vector<std::string>{"aula.txt", "aula.wav"}));
}

// A part with no speech (a break, music) adds nothing and the next part
// follows; a first part with none still empties an earlier transcript of ours.
TEST(Transcricao, ParteSemFalaNaoInterrompeAsOutras) {
  for (int silenciosa : {1, 2}) {
    SCOPED_TRACE(silenciosa);
    Bancada a;
    Pedido pedido = a.pedidoWav(400000);
    teste::escreveArquivo(pedido.novoCaminho, "transcrição anterior");
    teste::registraComoNosso(pedido.novoCaminho, pedido.origem);
    a.servidor.defineResposta([&](const teste::PedidoFala& p) {
      const int parte = parteDe(p);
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
  Bancada a;
  Pedido pedido = a.pedidoWav(1000);
  teste::escreveArquivo(pedido.leitura, "OggS isto não é áudio de verdade");
  transcreve(a.cliente, pedido);
  auto f = a.falas();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].rfind("Não foi possível ler o arquivo de áudio. ", 0), 0u) << f[0];
  EXPECT_NE(f[0].find(pedido.leitura), std::string::npos) << f[0];
  EXPECT_EQ(a.servidor.numeroDePedidos(), 0u);
}

// A request that could not go for want of a key is told as any failure,
// and then, on either route, the caller hears of it (to offer taking a
// key); no other failure is taken for it.
TEST(Transcricao, FaltaDeChaveEAvisadaDepoisDoRelatoNasDuasRotas) {
  for (const long long ms : {1000LL, 180002LL}) {
    for (const bool comChave : {false, true}) {
      SCOPED_TRACE(std::to_string(ms) + (comChave ? " ms, key refused" : " ms, no key"));
      Bancada a;
      Pedido pedido = a.pedidoWav(ms);
      reconhecimento::Configuracao cfg = a.cliente.configuracao();
      if (comChave) a.servidor.enfileira(RespostaFala::erro(403, "PERMISSION_DENIED", "No."));
      else cfg.chave.clear();
      std::size_t falasAoAvisar = 0;
      int avisos = 0;
      Espera espera;
      espera.aoFaltarChave = [&] {
        ++avisos;
        falasAoAvisar = a.falas().size();
      };
      transcreve(reconhecimento::Cliente(cfg), pedido, espera);
      EXPECT_EQ(avisos, comChave ? 0 : 1);
      if (!comChave) {
        EXPECT_EQ(falasAoAvisar, a.falas().size());  // after the whole report
        EXPECT_NE(a.falas().back().find("Nenhuma chave de acesso"), std::string::npos) << a.falas().back();
      }
    }
  }
}

TEST(Transcricao, EmPartesDizQueOTextoNaoPodeSerSalvo) {
  Bancada a;
  Pedido pedido = a.pedidoWav(180002);
  pedido.novoCaminho = a.dir / "sumiu/aula.txt";  // a folder gone since the name was chosen
  transcreve(a.cliente, pedido);
  auto f = a.falas();
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[2], "O áudio foi convertido, mas não foi possível salvar o arquivo txt.");
  EXPECT_NE(f[3].find("sumiu"), std::string::npos) << f[3];
}

// While the service works the user hears a soft tick now and then; Esc
// gives the request up, told as the user's choice and nothing else, and
// other keys are dropped on the way.
TEST(Transcricao, EsperaTemTiqueEEscCancela) {
  {
    Bancada a;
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
    Bancada a;
    Pedido pedido = a.pedidoWav(emPartes ? 200000 : 2000);
    bool liberado = false;
    std::atomic<bool> esperando{false};
    std::mutex m;
    std::condition_variable cv;
    a.servidor.defineResposta([&](const teste::PedidoFala& p) {
      if (emPartes && parteDe(p) == 1) return RespostaFala::texto("antes");
      esperando = true;
      // Never answered: answers are written one at a time, so a wait here
      // would hold up part 1's.
      if (emPartes) return RespostaFala::trava();
      std::unique_lock l(m);
      cv.wait_for(l, std::chrono::seconds(30), [&] { return liberado; });
      return RespostaFala::texto("tarde demais");
    });
    // Typed while the last part is the one awaited.
    a.console.console.teclasNaEspera = {"x", std::string("\0\x48", 2), "\x1b"};
    a.console.console.teclasDigitadas = [&] {
      const auto& c = a.console.console.chamadas;
      return esperando.load() && (!emPartes || std::count(c.begin(), c.end(), "sintWriteln:Convertendo a parte 2"));
    };
    transcreve(a.cliente, pedido);
    {
      std::lock_guard l(m);
      liberado = true;
    }
    cv.notify_all();
    EXPECT_TRUE(a.console.console.teclasNaEspera.empty());
    if (emPartes) {
      EXPECT_EQ(a.falas(), (std::vector<std::string>{
                               kDividido, "Convertendo a parte 1", "Parte convertida",
                               "Convertendo a parte 2", "Conversão cancelada.", kOutras,
                               "Para continuar de onde parou, converta o mesmo arquivo de novo."}));
      EXPECT_EQ(teste::leArquivo(pedido.novoCaminho).substr(0, 6), " antes");
    } else {
      EXPECT_EQ(a.falas(), (std::vector<std::string>{kCarregado, "Conversão cancelada."}));
      EXPECT_FALSE(teste::existe(pedido.novoCaminho));
    }
  }
}

// The advice to cut the audio follows only a refusal of the audio itself:
// never a key, quota, connection or time-out failure.
TEST(Transcricao, DicaDePausaSoQuandoOAudioFoiRecusado) {
  struct Caso {
    const char* nome;
    std::function<void(teste::ServidorFala&)> prepara;
    bool dica;
  };
  // Every request gets the same answer.
  auto sempre = [](RespostaFala r) {
    return [r](teste::ServidorFala& s) { s.defineResposta([r](const teste::PedidoFala&) { return r; }); };
  };
  const Caso casos[] = {
      {"áudio recusado", sempre(RespostaFala::erro(400, "INVALID_ARGUMENT", "Invalid audio.")), true},
      {"chave recusada", sempre(RespostaFala::recusa(400, "INVALID_ARGUMENT", "API_KEY_INVALID", "API key not valid.")),
       false},
      {"faturamento", sempre(RespostaFala::recusa(403, "PERMISSION_DENIED", "BILLING_DISABLED", "No billing.")), false},
      {"cota", sempre(RespostaFala::erro(429, "RESOURCE_EXHAUSTED", "Quota.")), false},
      {"conexão", sempre(RespostaFala::derruba()), false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    teste::DirTemp estado;
    teste::ComVariavel xdg{"XDG_STATE_HOME", estado.caminho()};
    teste::DirTemp dir;
    teste::ServidorFala servidor;
    teste::ComConsoleGravado console;
    reconhecimento::Configuracao cfg;
    cfg.url = servidor.url();
    cfg.chave = servidor.chave();
    cfg.esperaInicial = std::chrono::milliseconds(1);
    cfg.esperaPorCota = std::chrono::milliseconds(1);
    cfg.registra = [](const std::string&) {};
    c.prepara(servidor);
    Pedido p;
    p.nome = p.origem = p.audio = p.leitura = dir / "aula.wav";
    p.idioma = "pt-BR";
    p.novoCaminho = dir / "aula.txt";
    teste::criaWav(p.leitura, 200000);
    transcreve(reconhecimento::Cliente(cfg), p);
    auto f = console.console.falas();
    EXPECT_EQ(std::count(f.begin(), f.end(), "Ocorreu um erro ao tentar converter a parte 1"), 1);
    EXPECT_EQ(std::count(f.begin(), f.end(), kDica), c.dica ? 1 : 0);
  }
}

// Whatever stops the split route at part 2 (its audio cannot be encoded,
// or memory runs out doing it) is told as that part's failure, with how to
// go on; the program asks whether to convert another file and ends with
// status 0 when the user leaves. A piece that cannot be encoded fails its
// own part only: part 1, in flight meanwhile, is still written.
TEST(Transcricao, FalhaInesperadaNoMeioEDitaEOProgramaSegue) {
  static const std::string kSemMemoria = "Não foi possível codificar o áudio em FLAC: faltou memória.";
  struct Caso {
    const char* nome;
    std::function<void()> falha;
    std::string dito;  // the failure, in one message
    int simultaneos;
  };
  const Caso casos[] = {
      {"o áudio não pôde ser codificado",
       [] { throw comum::Falha(comum::TipoDeFalha::ErroDeAudio, kSemMemoria); }, kSemMemoria, 8},
      // One request at a time, so part 2 is encoded only once part 1 is written.
      {"faltou memória", [] { throw std::bad_alloc(); }, "Falta de memória.", 1},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Bancada a;
    a.servidor.defineResposta([](const teste::PedidoFala& p) { return RespostaFala::texto(marca(p)); });
    reconhecimento::Configuracao cfg = a.cliente.configuracao();
    cfg.pedidosSimultaneos = c.simultaneos;
    cfg.codifica = [&](const int16_t* amostras, std::size_t n, int taxa) {
      if (teste::inicioMarcadoMs(std::vector<short>(amostras, amostras + std::min<std::size_t>(n, 64))) >= 180000)
        c.falha();
      return flac::codifica(amostras, n, taxa);
    };
    a.pedidoWav(200000);
    a.console.console.escolhas = {1};
    a.console.console.teclas = {"n"};
    int status = -1;
    ASSERT_NO_THROW(status = falatexo::executa(reconhecimento::Cliente(cfg), {a.dir / "aula.wav"}));
    EXPECT_EQ(status, 0);
    const auto f = a.falas();
    const std::vector<std::string> antes = {kDividido, "Convertendo a parte 1", "Parte convertida",
                                            "Convertendo a parte 2", "Ocorreu um erro ao tentar converter a parte 2",
                                            kOutras, c.dito};
    const auto inicio = std::search(f.begin(), f.end(), antes.begin(), antes.end());
    ASSERT_NE(inicio, f.end()) << testing::PrintToString(f);
    EXPECT_NE(std::find(inicio, f.end(), "Para continuar de onde parou, converta o mesmo arquivo de novo."), f.end());
    EXPECT_EQ(f.back(), "Deseja converter outro arquivo de áudio?");
    EXPECT_TRUE(a.console.console.teclas.empty());
    EXPECT_EQ(teste::leArquivo(a.dir / "aula.txt"), transcritoEsperado(a.servidor.pedidos(), 1));
  }
}

// An answer saying the phrase hints timed out is told once per conversion,
// on either route; each such answer has its line in the log.
TEST(Transcricao, FrasesNaoUsadasSaoDitasUmaVezPorConversao) {
  const std::string kFrases = "O Google não usou o arquivo de frases nesta conversão (tempo esgotado).";
  for (long long ms : {2000LL, 200000LL}) {
    SCOPED_TRACE(ms);
    Bancada a;
    a.servidor.defineResposta([](const teste::PedidoFala& p) {
      return RespostaFala::texto(marca(p)).comAdaptacaoEsgotada("Phrase set adaptation timed out.");
    });
    std::vector<std::string> log;
    reconhecimento::Configuracao cfg = a.cliente.configuracao();
    cfg.registra = [&](const std::string& linha) { log.push_back(linha); };
    Pedido pedido = a.pedidoWav(ms);
    transcreve(reconhecimento::Cliente(cfg), pedido);
    if (ms == 2000) {
      EXPECT_EQ(a.falas(),
                (std::vector<std::string>{kCarregado, kFrases, "Arquivo de texto gerado:", pedido.novoCaminho}));
    } else {
      EXPECT_EQ(a.falas(), (std::vector<std::string>{kDividido, "Convertendo a parte 1", "Parte convertida", kFrases,
                                                     "Convertendo a parte 2", "Parte convertida", kTodas,
                                                     pedido.novoCaminho}));
    }
    const auto pedidos = a.servidor.pedidos();
    const std::string esperado = transcritoEsperado(pedidos);
    EXPECT_EQ(teste::leArquivo(pedido.novoCaminho), ms == 2000 ? esperado.substr(1) : esperado);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.size(), pedidos.size());
    for (const std::string& linha : log) {
      EXPECT_NE(linha.find("adaptationTimeout"), std::string::npos) << linha;
      EXPECT_NE(linha.find("Phrase set adaptation timed out."), std::string::npos) << linha;
    }
  }
}

// What Google billed, added up over a split conversion whose requests were
// tried again (each counted once, when answered), and said in words; also
// after a failure, for what was billed before it.
TEST(Transcricao, TempoCobradoSomadoEDitoPorExtenso) {
  auto cobrado = [](const std::vector<teste::PedidoFala>& pedidos) {
    long long s = 0;
    for (const auto& p : pedidos)
      if (p.statusRespondido == 200) s += (p.quadros + 15999) / 16000;
    return s;
  };
  for (bool falha : {false, true}) {
    SCOPED_TRACE(falha);
    Bancada a;
    Pedido pedido = a.pedidoWav(400000);
    int ocupado = 0;  // three busy answers in all: no piece runs out of tries
    a.servidor.defineResposta([&](const teste::PedidoFala& p) {
      if (p.indice % 3 == 1 && ocupado < 3) {
        ++ocupado;
        return RespostaFala::erro(503, "UNAVAILABLE", "Try again.");
      }
      if (falha && parteDe(p) >= 3) return RespostaFala::erro(400, "INVALID_ARGUMENT", "Invalid audio.");
      return RespostaFala::texto("ok");
    });
    reconhecimento::Cobranca cobranca = transcreve(a.cliente, pedido).cobranca;
    auto pedidos = a.servidor.pedidos();
    long long segundos = cobrado(pedidos);
    EXPECT_EQ(std::count_if(pedidos.begin(), pedidos.end(), [](auto& p) { return p.statusRespondido == 503; }), 3);
    EXPECT_TRUE(cobranca.informada);
    EXPECT_EQ(cobranca.tempo, std::chrono::seconds(segundos));
    EXPECT_GE(segundos, falha ? 360 : 400);
    falaTempoCobrado(cobranca);
    auto f = a.falas();
    EXPECT_EQ(f.back(), "Tempo de áudio cobrado pelo Google: " + comum::porExtenso(segundos));
    EXPECT_EQ(f.back().rfind("Tempo de áudio cobrado pelo Google: 6 minutos e ", 0), 0u) << f.back();
  }
  // No answer said what it billed: nothing is said.
  Bancada a;
  a.servidor.defineResposta([](const teste::PedidoFala&) {
    return RespostaFala::bruta(200, R"({"results":[{"alternatives":[{"transcript":"ok"}]}]})");
  });
  Pedido pedido = a.pedidoWav(2000);
  reconhecimento::Cobranca cobranca = transcreve(a.cliente, pedido).cobranca;
  EXPECT_FALSE(cobranca.informada);
  auto antes = a.falas().size();
  falaTempoCobrado(cobranca);
  EXPECT_EQ(a.falas().size(), antes);
}

// A long compressed recording is decoded whole to be measured before the
// first request: that wait ticks too, and Esc leaves it.
TEST(Transcricao, MedirGravacaoLongaTemTiqueEEscCancela) {
  Bancada a;
  Pedido pedido;
  pedido.nome = pedido.origem = pedido.audio = pedido.leitura = a.dir / "aula.webm";
  pedido.idioma = "pt-BR";
  pedido.novoCaminho = a.dir / "aula.txt";
  teste::criaOpusLongo(pedido.leitura, 10);
  const auto& c = a.console.console.chamadas;
  a.console.console.teclasNaEspera = {"x", " ", "\x1b"};
  // The space bar once three ticks were heard, Esc once it was answered.
  auto respondeu = [&] {
    return std::any_of(c.begin(), c.end(), [](const std::string& s) { return s.rfind("sintWriteln:Lendo", 0) == 0; });
  };
  a.console.console.teclasDigitadas = [&] {
    return a.console.console.teclasNaEspera.size() > 1 ? std::count(c.begin(), c.end(), "sintTique:") >= 3
                                                       : respondeu();
  };
  transcreve(a.cliente, pedido, Espera{std::chrono::milliseconds(1)});
  EXPECT_TRUE(a.console.console.teclasNaEspera.empty());
  auto f = a.falas();
  ASSERT_EQ(f.size(), 2u);
  // Some of the file read, not all of it.
  EXPECT_TRUE(teste::ePorCento(f[0], "Lendo a gravação: ")) << f[0];
  EXPECT_EQ(f[1], "Conversão cancelada.");
  EXPECT_EQ(a.servidor.numeroDePedidos(), 0u);
  EXPECT_EQ(a.arquivos(), std::vector<std::string>{"aula.webm"});
}

// The part goes to the service straight from the recording: no name of its
// own ever shows in the user's folder, and a part too large to write there
// (a file size limit, as a quota or a full disk would be) is no reason to fail.
TEST(Transcricao, ParteNaoPassaPorArquivoNaPasta) {
  Bancada a;
  Pedido pedido = a.pedidoWav(400000);
  std::set<std::string> vistos;
  a.servidor.defineResposta([&](const teste::PedidoFala& p) {
    for (const std::string& nome : a.arquivos()) vistos.insert(nome);
    return RespostaFala::texto("p" + std::to_string(p.indice));
  });
  // A 3-minute part would be 5.7 MB; the transcript is a few bytes.
  struct sigaction antes{}, ignora{};
  ignora.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignora, &antes);
  rlimit limite{}, pequeno{};
  getrlimit(RLIMIT_FSIZE, &limite);
  pequeno = limite;
  pequeno.rlim_cur = 1024 * 1024;
  setrlimit(RLIMIT_FSIZE, &pequeno);
  transcreve(a.cliente, pedido);
  setrlimit(RLIMIT_FSIZE, &limite);
  sigaction(SIGXFSZ, &antes, nullptr);
  // With parts sent ahead, the transcript may not exist yet at any request.
  for (const std::string& nome : vistos) EXPECT_TRUE(nome == "aula.txt" || nome == "aula.wav") << nome;
  EXPECT_TRUE(vistos.count("aula.wav"));
  const auto f = a.falas();
  ASSERT_GE(f.size(), 2u);
  EXPECT_EQ(f[f.size() - 2], kTodas);
  EXPECT_EQ(a.arquivos(), (std::vector<std::string>{"aula.txt", "aula.wav"}));
}

// A second Esc (or any key) typed after the one that gave up the wait is
// dropped with it: it must not answer the question that follows.
TEST(Transcricao, TeclasDaEsperaSaoDescartadasAoFimDela) {
  Bancada a;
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

namespace {

// Whether `c` holds the call "sintWriteln:" + `texto`.
bool disse(const std::vector<std::string>& c, const std::string& texto) {
  return std::find(c.begin(), c.end(), "sintWriteln:" + texto) != c.end();
}

// With many requests in flight across parts, answered in any order, the
// transcript and everything said are those of one request at a time.
TEST(Transcricao, TextoNaOrdemDaGravacaoSejaQualForAOrdemDasRespostas) {
  constexpr long long kMs = 660000;  // parts of 4, 4, 4 and 3 pieces
  std::string referencia;
  std::vector<std::string> falasDeReferencia;
  {
    Bancada a(1);
    a.servidor.defineResposta([](const teste::PedidoFala& p) { return RespostaFala::texto(marca(p)); });
    Pedido pedido = a.pedidoWav(kMs);
    transcreve(a.cliente, pedido);
    referencia = teste::leArquivo(pedido.novoCaminho);
    falasDeReferencia = a.falas();
    falasDeReferencia.pop_back();  // the path
    EXPECT_EQ(a.servidor.simultaneosNoMaximo(), 1u);
  }
  ASSERT_EQ(falasDeReferencia.size(), 10u);
  struct Caso {
    const char* nome;
    int simultaneos;
    std::function<std::chrono::milliseconds(long long inicioMs)> atraso;
  };
  const std::vector<Caso> casos = {
      // Later pieces first, across parts.
      {"ao contrário", 8, [](long long inicio) { return std::chrono::milliseconds((kMs - inicio) / 5000 * 10); }},
      {"ao contrário, 16", 16,
       [](long long inicio) { return std::chrono::milliseconds((kMs - inicio) / 5000 * 10); }},
      {"embaralhado", 8,
       [](long long inicio) { return std::chrono::milliseconds((inicio / 5000 * 7919) % 400); }},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    Bancada a(caso.simultaneos);
    a.servidor.defineResposta([&](const teste::PedidoFala& p) {
      return RespostaFala::texto(marca(p)).comAtraso(caso.atraso(teste::inicioMarcadoMs(p.amostras)));
    });
    Pedido pedido = a.pedidoWav(kMs);
    transcreve(a.cliente, pedido);
    EXPECT_EQ(teste::leArquivo(pedido.novoCaminho), referencia);
    auto f = a.falas();
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f.back(), pedido.novoCaminho);
    f.pop_back();
    EXPECT_EQ(f, falasDeReferencia);
    if (caso.atraso(0).count() > 1000) {
      EXPECT_GT(a.servidor.simultaneosNoMaximo(), 4u);  // beyond one part
    }
  }
}

// Part 2 fails for good after part 3 was already answered: nothing after
// part 1 is written, and the next run offers to go on from there, ending as
// an uninterrupted run would.
TEST(Transcricao, ParteQueFalhaDepoisDasSeguintesNadaDepoisDelaEEscrito) {
  constexpr long long kMs = 660000;
  std::string inteiro;
  {
    Bancada a;
    a.servidor.defineResposta([](const teste::PedidoFala& p) { return RespostaFala::texto(marca(p)); });
    Pedido pedido = a.pedidoWav(kMs);
    transcreve(a.cliente, pedido);
    inteiro = teste::leArquivo(pedido.novoCaminho);
  }
  Bancada a;
  a.servidor.defineResposta([](const teste::PedidoFala& p) {
    // Parts 1 and 2 fill the eight slots; the ninth request is part 3's,
    // sent once part 1 was answered: the failure waits for its answer.
    if (teste::inicioMarcadoMs(p.amostras) == 180000)
      return RespostaFala::erro(400, "INVALID_ARGUMENT", "Audio ruim.").depoisDe(8);
    return RespostaFala::texto(marca(p));
  });
  Pedido pedido = a.pedidoWav(kMs);
  transcreve(a.cliente, pedido);
  auto primeira = a.servidor.pedidos();
  EXPECT_TRUE(std::any_of(primeira.begin(), primeira.end(), [](const teste::PedidoFala& p) {
    return parteDe(p) == 3 && p.statusRespondido == 200;
  }));
  auto f = a.falas();
  ASSERT_EQ(f.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(f.begin(), f.begin() + 7),
            (std::vector<std::string>{kDividido, "Convertendo a parte 1", "Parte convertida", "Convertendo a parte 2",
                                      "Ocorreu um erro ao tentar converter a parte 2", kDica, kOutras}));
  EXPECT_EQ(f[8], "Para continuar de onde parou, converta o mesmo arquivo de novo.");
  EXPECT_EQ(teste::leArquivo(pedido.novoCaminho), transcritoEsperado(primeira, 1));

  teste::ServidorFala servidor;
  servidor.defineResposta([](const teste::PedidoFala& p) { return RespostaFala::texto(marca(p)); });
  reconhecimento::Configuracao c;
  c.url = servidor.url();
  c.chave = servidor.chave();
  a.console.console.teclas = {"s"};
  transcreve(reconhecimento::Cliente(c), pedido);
  f = a.falas();
  EXPECT_TRUE(disse(a.console.console.chamadas,
                    "A conversão anterior deste arquivo parou depois da parte 1. Deseja continuar de onde parou?"));
  EXPECT_TRUE(disse(a.console.console.chamadas, "Continuando da parte 2"));
  for (const auto& p : servidor.pedidos()) EXPECT_GE(parteDe(p), 2);
  EXPECT_EQ(f[f.size() - 2], kTodas);
  EXPECT_EQ(teste::leArquivo(pedido.novoCaminho), inteiro);
}

// Esc with eight requests in flight, from several parts: all given up at
// once, told as a cancel, nothing written.
TEST(Transcricao, EscComOitoPedidosEmAndamento) {
  Bancada a(8);
  a.servidor.defineResposta([&](const teste::PedidoFala&) { return RespostaFala::trava(); });
  Pedido pedido = a.pedidoWav(720000);  // four parts of four pieces
  a.console.console.teclasNaEspera = {"\x1b"};
  a.console.console.teclasDigitadas = [&] { return a.servidor.simultaneosNoMaximo() >= 8; };
  transcreve(a.cliente, pedido);
  EXPECT_TRUE(a.console.console.teclasNaEspera.empty());
  EXPECT_EQ(a.falas(), (std::vector<std::string>{kDividido, "Convertendo a parte 1", "Conversão cancelada."}));
  EXPECT_EQ(a.servidor.numeroDePedidos(), 8u);
  EXPECT_FALSE(teste::existe(pedido.novoCaminho));
}

// The space bar during a wait says where it stands, in place of a tick,
// and the wait goes on.
TEST(Transcricao, BarraDeEspacoDizOndeEsta) {
  {
    Bancada a;
    std::atomic<bool> chegou{false}, respondeu{false};
    a.servidor.defineResposta([&](const teste::PedidoFala& p) {
      if (parteDe(p) != 1) return RespostaFala::trava();
      chegou = true;
      for (int i = 0; i < 3000 && !respondeu; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return RespostaFala::texto("antes");
    });
    Pedido pedido = a.pedidoWav(200000);
    const auto& c = a.console.console.chamadas;
    a.console.console.teclasNaEspera = {" ", " ", "\x1b"};
    a.console.console.teclasDigitadas = [&] {
      switch (a.console.console.teclasNaEspera.size()) {
        case 3: return chegou.load();
        case 2:
          respondeu = disse(c, "Parte 1 de 2.");
          return disse(c, "Convertendo a parte 2");
        default: return disse(c, "Parte 2 de 2. Falta menos de um minuto.");
      }
    };
    transcreve(a.cliente, pedido);
    EXPECT_EQ(a.falas(), (std::vector<std::string>{kDividido, "Convertendo a parte 1", "Parte 1 de 2.",
                                                   "Parte convertida", "Convertendo a parte 2",
                                                   "Parte 2 de 2. Falta menos de um minuto.", "Conversão cancelada.",
                                                   kOutras,
                                                   "Para continuar de onde parou, converta o mesmo arquivo de novo."}));
  }
  {
    Bancada a;
    std::atomic<bool> chegou{false};
    std::mutex m;
    std::condition_variable cv;
    bool liberado = false;
    a.servidor.defineResposta([&](const teste::PedidoFala&) {
      chegou = true;
      std::unique_lock l(m);
      cv.wait_for(l, std::chrono::seconds(30), [&] { return liberado; });
      return RespostaFala::texto("tarde demais");
    });
    Pedido pedido = a.pedidoWav(2000);
    a.console.console.teclasNaEspera = {" ", "\x1b"};
    a.console.console.teclasDigitadas = [&] {
      return a.console.console.teclasNaEspera.size() == 2 ? chegou.load()
                                                          : disse(a.console.console.chamadas, "Parte 1 de 1.");
    };
    transcreve(a.cliente, pedido);
    {
      std::lock_guard l(m);
      liberado = true;
    }
    cv.notify_all();
    EXPECT_EQ(a.falas(), (std::vector<std::string>{kCarregado, "Parte 1 de 1.", "Conversão cancelada."}));
  }
}

TEST(Transcricao, OQueFaltaEmPalavras) {
  using std::chrono::seconds;
  const std::vector<std::pair<long long, std::string>> casos = {
      {0, "Falta menos de um minuto."},
      {59, "Falta menos de um minuto."},
      {60, "Falta cerca de 1 minuto."},
      {89, "Falta cerca de 1 minuto."},
      {90, "Faltam cerca de 2 minutos."},
      {59 * 60 + 29, "Faltam cerca de 59 minutos."},
      {59 * 60 + 30, "Faltam cerca de uma hora."},
      {95 * 60, "Faltam cerca de uma hora e 35 minutos."},
      {2 * 3600 + 60, "Faltam cerca de duas horas e 1 minuto."},
      {3 * 3600 + 10 * 60 + 40, "Faltam cerca de 3 horas e 11 minutos."},
  };
  for (const auto& [s, texto] : casos) EXPECT_EQ(textoDoQueFalta(seconds(s)), texto) << s;
  EXPECT_EQ(textoPorCento("Lendo a gravação", -1), "Lendo a gravação.");
  EXPECT_EQ(textoPorCento("Lendo a gravação", 0.0), "Lendo a gravação: 0 por cento.");
  EXPECT_EQ(textoPorCento("Convertendo para wav", 0.429), "Convertendo para wav: 42 por cento.");
  EXPECT_EQ(textoPorCento("Convertendo para wav", 1.0), "Convertendo para wav: 100 por cento.");
}

}  // namespace

namespace {

using Relogio = std::chrono::steady_clock;

// With eight requests in flight the first answers come while every slot is
// still busy, long before a part is finished. The time left is figured from
// them at once, and is near what it turns out to be.
TEST(Transcricao, EstimativaPeloAudioJaRespondido) {
  {
    Bancada a(8);
    a.servidor.guardaAmostras(false);
    // A fixed pace: each piece is answered after a tenth of its length.
    a.servidor.defineResposta([](const teste::PedidoFala& p) {
      return RespostaFala::texto("t").comAtraso(std::chrono::milliseconds(p.duracaoMs / 10));
    });
    const long long ms = 720000;  // four parts, sixteen pieces
    const Pedido pedido = a.pedidoWav(ms);
    const reconhecimento::DadosDeAudio tudo = a.cliente.grava(pedido.leitura);
    const auto porParte = static_cast<std::size_t>(transcricao::kDuracaoDaParteMs / 1000 * tudo.taxa);
    std::size_t de = 0;
    auto proxima = [&]() -> std::optional<reconhecimento::DadosDeAudio> {
      if (de >= tudo.amostras.size()) return std::nullopt;
      const std::size_t ate = std::min(de + porParte, tudo.amostras.size());
      reconhecimento::DadosDeAudio parte{tudo.taxa, {tudo.amostras.begin() + static_cast<std::ptrdiff_t>(de),
                                                     tudo.amostras.begin() + static_cast<std::ptrdiff_t>(ate)}};
      de = ate;
      return parte;
    };
    transcricao::Ritmo ritmo(std::chrono::milliseconds(ms), 8);
    EXPECT_FALSE(ritmo.falta());
    // Figured as the space bar does: at the first look after the first answer.
    std::optional<std::chrono::milliseconds> dita;
    Relogio::time_point quando{};
    auto falha = a.cliente.reconhecePartes(
        proxima, "pt-BR", [](const reconhecimento::ParteReconhecida&) { return true; },
        [&] {
          if (!dita && (dita = ritmo.falta())) quando = Relogio::now();
          return true;
        },
        nullptr, [&](const reconhecimento::PedacoNoServico& p) { ritmo.pedaco(p); });
    const double verdade = std::chrono::duration<double, std::milli>(Relogio::now() - quando).count();
    ASSERT_FALSE(falha);
    ASSERT_TRUE(dita);
    EXPECT_GE(a.servidor.simultaneosNoMaximo(), 8u);
    EXPECT_NEAR(static_cast<double>(dita->count()), verdade, 0.3 * verdade);
  }
  {
    // The space bar says it while no part is finished yet.
    Bancada a(8);
    std::atomic<long long> respondido{0};  // when the first answer went, in ticks of the clock
    a.servidor.defineResposta([&](const teste::PedidoFala& p) {
      if (p.indice != 0) return RespostaFala::trava();
      respondido = Relogio::now().time_since_epoch().count();
      return RespostaFala::texto("primeiro");
    });
    Pedido pedido = a.pedidoWav(400000);
    const auto& c = a.console.console.chamadas;
    a.console.console.teclasNaEspera = {" ", "\x1b"};
    a.console.console.teclasDigitadas = [&] {
      if (a.console.console.teclasNaEspera.size() == 1)
        return std::any_of(c.begin(), c.end(), [](const std::string& k) { return k.rfind("sintWriteln:Parte", 0) == 0; });
      // A second is plenty for the client to read an answer from this machine.
      const long long r = respondido.load();
      return r != 0 && Relogio::now() - Relogio::time_point(Relogio::duration(r)) > std::chrono::seconds(1);
    };
    transcreve(a.cliente, pedido);
    EXPECT_EQ(a.falas(), (std::vector<std::string>{kDividido, "Convertendo a parte 1",
                                                   "Parte 1 de 3. Falta menos de um minuto.", "Conversão cancelada."}));
  }
}

}  // namespace
