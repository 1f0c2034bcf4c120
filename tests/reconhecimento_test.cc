/*
 * Tests the speech-recognition client against ServidorFala, a local HTTP server that records each
 * request as a PedidoFala and answers as scripted with RespostaFala values, either queued by
 * enfileira or built per request by defineResposta. Recordings are made from a wavering tone and
 * silence, and configuracao() sets the retry waits to milliseconds so retry tests run fast.
 * Cliente tests cover the returned text, splitting into pieces sent in parallel, retries and their
 * waits, failure wording, billing, phrases and models. Other tests call helpers directly: silence
 * cutting, safe text, base64, retry delays, duration parsing, the phrase file, audio reading and
 * connection reuse in envio_http.
 */
#include "reconhecimento/reconhecimento.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sndfile.h>
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "converter/ajustes_do_servico.h"
#include "reconhecimento/base64.h"
#include "reconhecimento/corte_silencio.h"
#include "reconhecimento/duracao_json.h"
#include "reconhecimento/envio_http.h"
#include "reconhecimento/flac.h"
#include "reconhecimento/frases.h"
#include "reconhecimento/tentativas.h"
#include "reconhecimento/texto_seguro.h"
#include "support/falha_esperada.h"
#include "support/fixtures.h"
#include "support/servidor_fala.h"

using comum::Falha;
using comum::TipoDeFalha;

namespace {

using namespace std::chrono_literals;
using reconhecimento::Cliente;
using reconhecimento::Configuracao;
using reconhecimento::DadosDeAudio;
using teste::RespostaFala;
using teste::ServidorFala;
using Relogio = std::chrono::steady_clock;

// Sample rate of every synthetic recording, so sizes in samples are seconds times kTaxa: 150 s is
// 2,400,000 samples and 55 s is 880,000.
constexpr int kTaxa = 16000;

// Appends `ms` of a tone whose loudness wavers like speech, or of silence.
void fala(DadosDeAudio& a, long ms, double amplitude = 8000) {
  // Sample count from milliseconds with integer division, so a fraction of a sample is dropped:
  // 500 ms at 16000 Hz gives 8000 samples.
  long n = ms * a.taxa / 1000;
  for (long i = 0; i < n; ++i) {
    // Time comes from the buffer's current length, not from i, so a second call continues the same
    // wave from where the recording now ends, after any silence, with no jump in phase.
    double t = static_cast<double>(a.amostras.size()) / a.taxa;
    // A 3 Hz envelope between 0.2 and 1.0 of the amplitude: loud and soft like speech, but never
    // flat at zero long enough to look like a pause.
    double envelope = 0.6 + 0.4 * std::sin(2 * M_PI * 3 * t);
    // At the default amplitude of 8000 the peak stays far inside the int16 range; the cast
    // truncates toward zero.
    a.amostras.push_back(static_cast<int16_t>(amplitude * envelope * std::sin(2 * M_PI * 220 * t)));
  }
}
// Appends ms*taxa/1000 zero samples, e.g. 600 ms gives 9600 zeros at 16 kHz; zeros are what the
// silence cutter looks for.
void silencio(DadosDeAudio& a, long ms) { a.amostras.insert(a.amostras.end(), ms * a.taxa / 1000, 0); }

// Copies samples from inicio for n samples, stopping at the end of the recording, as shorts so it
// compares directly with the samples the server decoded from the FLAC. inicio must not pass
// a.size().
std::vector<short> trecho(const std::vector<int16_t>& a, std::size_t inicio, std::size_t n) {
  return std::vector<short>(a.begin() + static_cast<long>(inicio),
                            a.begin() + static_cast<long>(std::min(a.size(), inicio + n)));
}

// Half a second of speech sent with `cfg`, which the client must refuse or
// fail; `confere` checks how.
void falhaDeMeioSegundo(const Configuracao& cfg, const std::function<void(const Falha&)>& confere) {
  DadosDeAudio audio;
  fala(audio, 500);
  // The language is fixed to pt-BR; esperaFalha runs the call and passes the Falha it raises to
  // confere.
  teste::esperaFalha([&] { Cliente(cfg).reconhece(audio, "pt-BR"); }, confere);
}

// Four pieces: 200 s of speech with a pause before each 55 s limit.
DadosDeAudio quatroPedacos() {
  // Pauses fall at 50.0-50.5 s, 100.5-101.0 s and 151.0-151.5 s. The first lies in the 45-55 s
  // window before the first limit; a cut near 50.25 s puts the next window at 95.25-105.25 s,
  // which holds the second pause, and likewise the third. The last piece runs from about 151.25 s
  // to 200 s, under 55 s, so four pieces.
  DadosDeAudio audio;
  for (int i = 0; i < 3; ++i) {
    fala(audio, 50000);
    silencio(audio, 500);
  }
  // 200000 - 151500 = 48500 ms of speech to finish at exactly 200 s.
  fala(audio, 200000 - 3 * 50500);
  return audio;
}

// Deadlines of milliseconds, so tests of waiting take little time.
Configuracao configuracao(const ServidorFala& s) {
  Configuracao c;
  c.url = s.url();
  c.chave = s.chave();
  // Connect and request deadlines are seconds, generous enough that no test times out by accident
  // unless it lowers them itself.
  c.paraConectar = 10s;
  c.limiteDoPedido = 60s;
  // The time for all tries of one piece; the piece-timeout case in
  // FalhasDizemOQueFalhouEQuantasTentativasHouve lowers it to stop a piece after a few tries.
  c.limiteDoPedaco = 120s;
  // Back-off starts at 10 ms and doubles up to 100 ms, so five tries wait well under a second in
  // total.
  c.esperaInicial = 10ms;
  c.esperaMaxima = 100ms;
  // The wait after a 429 with no hint from the server; 50 ms here against 30 s in the defaults.
  c.esperaPorCota = 50ms;
  // Short so that a callback passed to reconhece gets called several times even during a 1.5 s
  // answer.
  c.intervaloDeProgresso = 20ms;
  return c;
}

std::string arquivoTemporario(const std::string& nome) {
  // The process id in the name keeps concurrent test processes from sharing a file, e.g.
  // falatexo-1234-amostras.wav in the temporary directory.
  return (std::filesystem::temp_directory_path() /
          ("falatexo-" + std::to_string(getpid()) + "-" + nome))
      .string();
}

bool contem(const std::string& texto, const std::string& trecho) {
  return texto.find(trecho) != std::string::npos;
}

TEST(Reconhecimento, EnviaAChaveOIdiomaEAsAmostrasComoSaoEmFlac) {
  ServidorFala servidor;
  // Two results, the first with two alternatives: the expected text takes the first alternative of
  // each result, trims its spaces and newline and joins them with one space, so "  bom dia " and
  // "tudo bem\n" give "bom dia tudo bem" and "outra coisa" is dropped.
  servidor.defineResposta([](const teste::PedidoFala&) {
    return RespostaFala::bruta(
        200, R"({"results":[{"alternatives":[{"transcript":"  bom dia ","confidence":0.9},)"
             R"({"transcript":"outra coisa"}]},{"alternatives":[{"transcript":"tudo bem\n"}]}]})");
  });
  // Quiet speech with a loud click: what the old gain step mangled.
  DadosDeAudio audio;
  // Speech at amplitude 300, then one sample at each int16 extreme, then silence and speech at
  // 700: a level change would alter these, and the comparison below is sample by sample.
  fala(audio, 2000, 300);
  audio.amostras.push_back(32767);
  audio.amostras.push_back(-32768);
  silencio(audio, 300);
  // 1234 ms gives 19744 samples, so the total of 56546 samples is not a round number of seconds.
  fala(audio, 1234, 700);

  std::string texto = Cliente(configuracao(servidor)).reconhece(audio, "en-US");

  EXPECT_EQ(texto, "bom dia tudo bem");
  auto pedidos = servidor.pedidos();
  ASSERT_EQ(pedidos.size(), 1u);
  const auto& p = pedidos[0];
  EXPECT_EQ(p.statusRespondido, 200);
  EXPECT_EQ(p.chave, servidor.chave());
  // The key must go in a request header, never in the URL's query.
  EXPECT_FALSE(p.chaveNaUrl);
  EXPECT_EQ(p.contentType, "application/json; charset=utf-8");
  EXPECT_EQ(p.codificacao, "FLAC");
  // taxaPedida is the rate in the JSON config, taxa the one in the FLAC header; the server refuses
  // a mismatch, as RecusaOQueOServicoRecusa shows.
  EXPECT_EQ(p.taxaPedida, 16000);
  EXPECT_EQ(p.idioma, "en-US");
  EXPECT_TRUE(p.flac);
  EXPECT_EQ(p.taxa, 16000);
  EXPECT_EQ(p.canais, 1);
  EXPECT_EQ(p.bitsPorAmostra, 16);
  // Bit for bit: the FLAC must carry every sample as it was, extremes included.
  EXPECT_EQ(p.amostras, trecho(audio.amostras, 0, audio.amostras.size()));
}

TEST(Reconhecimento, PedePontuacaoSalvoQuandoDesligada) {
  for (bool pontuacao : {true, false}) {
    // A fresh server per value, so each loop counts exactly one request.
    ServidorFala servidor;
    Configuracao cfg = configuracao(servidor);
    cfg.pontuacao = pontuacao;
    DadosDeAudio audio;
    fala(audio, 500);
    Cliente(cfg).reconhece(audio, "pt-BR");
    ASSERT_EQ(servidor.numeroDePedidos(), 1u);
    EXPECT_EQ(servidor.pedidos()[0].pontuacao, pontuacao);
  }
}

TEST(Reconhecimento, GravacaoLongaVaiEmPedacosCortadosNaPausa) {
  ServidorFala servidor;
  servidor.defineResposta([](const teste::PedidoFala& p) {
    // Spaces around each piece's text are trimmed before joining, and p.indice is the piece's
    // position in the recording.
    return RespostaFala::texto(" parte " + std::to_string(p.indice) + " ");
  });
  // 150 s of speech with one pause at 48.0-48.6 s, inside the 10 s before
  // the first piece's 55 s limit.
  DadosDeAudio audio;
  fala(audio, 48000);
  silencio(audio, 600);
  fala(audio, 150000 - 48600);
  // 48000 + 600 + 101400 ms is 150000 ms, 2,400,000 samples.
  ASSERT_EQ(audio.amostras.size(), 150u * kTaxa);

  std::string texto = Cliente(configuracao(servidor)).reconhece(audio, "pt-BR");

  auto pedidos = servidor.pedidos();
  // 150 s over a 55 s limit cannot fit in fewer than three pieces.
  ASSERT_GE(pedidos.size(), 3u);
  std::string esperado;
  std::size_t inicio = 0;
  for (const auto& p : pedidos) {
    EXPECT_EQ(p.statusRespondido, 200);
    EXPECT_LE(p.duracaoMs, 55000);
    EXPECT_EQ(p.idioma, "pt-BR");
    // Each piece is the recording's next stretch, exactly.
    EXPECT_EQ(p.amostras, trecho(audio.amostras, inicio, p.amostras.size()));
    // Running end of the pieces so far; if pieces overlapped or skipped samples, a later
    // comparison or the final count would fail.
    inicio += p.amostras.size();
    esperado += (esperado.empty() ? "" : " ") + ("parte " + std::to_string(p.indice));
  }
  EXPECT_EQ(texto, esperado);
  EXPECT_EQ(inicio, audio.amostras.size());
  // The first cut is in the pause, with 50 ms of silence on either side.
  auto corte = static_cast<std::size_t>(pedidos[0].quadros);
  // The pause spans samples 768000 to 777600; the cut must fall inside it.
  ASSERT_GE(corte, 48000u * kTaxa / 1000);
  ASSERT_LE(corte, 48600u * kTaxa / 1000);
  // 800 samples is 50 ms at 16 kHz: the cut must sit at least 50 ms from either edge of the pause,
  // so neither piece ends on speech.
  for (std::size_t i = corte - 800; i < corte + 800; ++i) ASSERT_EQ(audio.amostras[i], 0) << i;
}

TEST(Reconhecimento, PedacoSemFalaNaoAtrapalhaOsOutros) {
  ServidorFala servidor;
  servidor.defineResposta([](const teste::PedidoFala& p) {
    return p.indice == 1 ? RespostaFala::vazia() : RespostaFala::texto("parte " + std::to_string(p.indice));
  });
  DadosDeAudio audio;
  // 150 s of continuous speech with no pause, so the cuts fall without one; piece 1's empty answer
  // must neither fail the call nor leave a double space.
  fala(audio, 150000);

  EXPECT_EQ(Cliente(configuracao(servidor)).reconhece(audio, "pt-BR"), "parte 0 parte 2");
  // All three pieces were still sent and answered; the empty one only adds nothing to the text.
  EXPECT_EQ(servidor.numeroDePedidos(), 3u);
}

TEST(Reconhecimento, AteCinquentaECincoSegundosVaiNumPedidoSo) {
  ServidorFala servidor;
  DadosDeAudio audio;
  fala(audio, 55000);
  Cliente(configuracao(servidor)).reconhece(audio, "de-DE");
  ASSERT_EQ(servidor.numeroDePedidos(), 1u);
  // Exactly 55 s, 880000 frames, goes whole: the limit is inclusive.
  EXPECT_EQ(servidor.pedidos()[0].quadros, 55LL * kTaxa);
}

// Each piece's answer waits for a later piece's, so answers come in reverse
// order within each group of pieces in flight; a client sending fewer at
// once than the group would wait out the stand-in's 30 s and then fail the
// count of pieces in flight.
TEST(Reconhecimento, PedacosVaoAoMesmoTempoEOTextoSaiNaOrdemDaGravacao) {
  struct Caso {
    int simultaneos;
    std::vector<std::pair<std::size_t, std::size_t>> esperaPor;  // piece, the one it waits for
    std::size_t maximo;
  };
  // With 2 at once, 0 waits for 1 and 2 for 3: two pairs in flight. With 4, the chain 0-1-2-3
  // needs all four in flight. With 8, only four pieces exist, so at most 4. With 1 nothing waits.
  const Caso casos[] = {
      {1, {}, 1},
      {2, {{0, 1}, {2, 3}}, 2},
      {4, {{0, 1}, {1, 2}, {2, 3}}, 4},
      {8, {{0, 1}, {1, 2}, {2, 3}}, 4},
  };
  const DadosDeAudio audio = quatroPedacos();
  for (const auto& c : casos) {
    SCOPED_TRACE(c.simultaneos);
    ServidorFala servidor;
    servidor.defineResposta([&](const teste::PedidoFala& p) {
      RespostaFala r = RespostaFala::texto("parte " + std::to_string(p.indice));
      for (auto [pedaco, outro] : c.esperaPor)
        if (pedaco == p.indice) r = r.depoisDe(outro);
      return r;
    });
    Configuracao cfg = configuracao(servidor);
    cfg.pedidosSimultaneos = c.simultaneos;
    // The answers arrive in reverse order, yet the text must follow the recording.
    EXPECT_EQ(Cliente(cfg).reconhece(audio, "pt-BR"), "parte 0 parte 1 parte 2 parte 3");
    EXPECT_EQ(servidor.numeroDePedidos(), 4u);
    // Proves both that the limit was reached and that it was never exceeded.
    EXPECT_EQ(servidor.simultaneosNoMaximo(), c.maximo);
  }
}

// The earliest piece whose failure is final decides, even when a later one
// failed first; pieces still in flight after it are dropped, not awaited.
TEST(Reconhecimento, PedacoQueFalhaFazAChamadaFalharComASuaFalha) {
  struct Caso {
    const char* nome;
    std::function<RespostaFala(std::size_t)> resposta;
    std::string esperado;
  };
  const Caso casos[] = {
      {"o do meio",
       [](std::size_t i) {
         // Piece 1 fails at once; piece 0 answers only after it, and pieces 2 and 3 hang, so the
         // call must end without waiting for them.
         if (i == 1) return RespostaFala::erro(400, "INVALID_ARGUMENT", "segundo pedaço ruim");
         if (i == 0) return RespostaFala::texto("ok").depoisDe(1);
         return RespostaFala::trava();
       },
       "segundo pedaço ruim Foi feita uma tentativa no trecho 2 de 4."},
      {"um anterior falha depois",
       [](std::size_t i) {
         if (i == 2) return RespostaFala::erro(400, "INVALID_ARGUMENT", "terceiro");
         // Piece 2 fails first; piece 0 fails only afterwards, yet piece 0's failure is the one
         // reported.
         if (i == 0) return RespostaFala::erro(404, "NOT_FOUND", "primeiro").depoisDe(2);
         return RespostaFala::texto("ok");
       },
       "primeiro Foi feita uma tentativa no trecho 1 de 4."},
      {"o último",
       [](std::size_t i) {
         return i == 3 ? RespostaFala::erro(404, "NOT_FOUND", "último") : RespostaFala::texto("ok");
       },
       "último Foi feita uma tentativa no trecho 4 de 4."},
  };
  const DadosDeAudio audio = quatroPedacos();
  for (const auto& c : casos) {
    ServidorFala servidor;
    servidor.defineResposta([&](const teste::PedidoFala& p) { return c.resposta(p.indice); });
    teste::esperaFalha(
        [&] { Cliente(configuracao(servidor)).reconhece(audio, "pt-BR"); },
        [&](const Falha& f) {
          EXPECT_EQ(f.tipo, TipoDeFalha::ErroDoServico) << c.nome;
          EXPECT_TRUE(contem(f.what(), c.esperado)) << c.nome << ": " << f.what();
        },
        c.nome);
    // All four requests went out before the failure ended the call.
    EXPECT_EQ(servidor.numeroDePedidos(), 4u) << c.nome;
  }
}

TEST(CorteSilencio, LimitesDosPedacos) {
  // regra holds the cutting rule for 16 kHz; regra.maximo is the longest piece it allows.
  const auto regra = corte_silencio::regraPara(kTaxa);
  const std::size_t s = kTaxa;
  struct Caso {
    const char* nome;
    std::size_t n;
    std::vector<std::size_t> pausas;  // starts of 1 s silences
    std::function<bool(const std::vector<std::size_t>&)> confere;
  };
  // Boundaries always start at 0 and end at n. Empty audio gives 0,0; 55 s exactly needs no cut;
  // one sample more forces a cut within the 10 s window 45-55 s. A pause at 30 s is outside the
  // window, the one at 50 s inside. A pause ending at 55 s still counts, and cuts keep 800
  // samples, 50 ms, from a pause's edges.
  const Caso casos[] = {
      {"vazio", 0, {}, [](auto& l) { return l == std::vector<std::size_t>{0, 0}; }},
      {"exatamente 55 s", 55 * s, {}, [&](auto& l) { return l == std::vector<std::size_t>{0, 55 * s}; }},
      {"uma amostra a mais", 55 * s + 1, {},
       [&](auto& l) { return l.size() == 3 && l[1] >= 45 * s && l[1] <= 55 * s && l[2] == 55 * s + 1; }},
      // A pause just before the window is ignored; the one inside wins.
      {"pausa antes da janela", 60 * s, {30 * s, 50 * s},
       [&](auto& l) { return l.size() == 3 && l[1] >= 50 * s && l[1] <= 51 * s; }},
      // A pause that ends exactly at the limit still counts.
      {"pausa no fim da janela", 60 * s, {54 * s},
       [&](auto& l) { return l.size() == 3 && l[1] > 54 * s && l[1] <= 55 * s - 800; }},
      {"pausa no começo da janela", 60 * s, {45 * s},
       [&](auto& l) { return l.size() == 3 && l[1] >= 45 * s + 800 && l[1] < 46 * s; }},
  };
  for (const auto& c : casos) {
    DadosDeAudio audio;
    // Speech rounded down to whole milliseconds, then padded or trimmed to exactly c.n with the
    // constant 1000, which is not silence.
    fala(audio, static_cast<long>(c.n * 1000 / s));
    audio.amostras.resize(c.n, 1000);
    // Each listed pause is one second of zeros starting at that sample.
    for (auto p : c.pausas) std::fill_n(audio.amostras.begin() + p, s, 0);
    auto l = corte_silencio::limites(audio.amostras.data(), audio.amostras.size(), regra);
    std::string mostra;
    for (auto x : l) mostra += std::to_string(x) + " ";
    EXPECT_TRUE(c.confere(l)) << c.nome << ": " << mostra;
    // Whatever the case, no piece may be longer than the rule allows.
    for (std::size_t i = 1; i < l.size(); ++i)
      EXPECT_LE(l[i] - l[i - 1], regra.maximo) << c.nome;
  }
}

TEST(Reconhecimento, OQueGoogleMandaTentarDeNovoETentadoDeNovo) {
  struct Caso {
    const char* nome;
    RespostaFala falha;
    int vezes;
  };
  // Each failure is queued vezes times, then a good answer follows. Four 503s is the most that
  // leaves room for a success within the five tries the default Configuracao allows.
  const Caso casos[] = {
      {"um 503", RespostaFala::erro(503, "UNAVAILABLE", "The service is currently unavailable."), 1},
      {"quatro 503", RespostaFala::erro(503, "UNAVAILABLE", "The service is currently unavailable."), 4},
      {"429", RespostaFala::erro(429, "RESOURCE_EXHAUSTED", "Quota exceeded."), 1},
      {"500", RespostaFala::erro(500, "INTERNAL", "Internal error encountered."), 2},
      {"502", RespostaFala::bruta(502, "<html>Bad Gateway</html>"), 1},
      {"504", RespostaFala::erro(504, "DEADLINE_EXCEEDED", "Deadline exceeded."), 2},
      {"conexão caída", RespostaFala::derruba(), 3},
      // Past the request's 1 s deadline.
      {"tempo esgotado", RespostaFala::texto("tarde demais").comAtraso(5s), 1},
  };
  for (const auto& c : casos) {
    ServidorFala servidor;
    // enfileira answers the next vezes requests with the failure; after the queue runs out,
    // requests get the text set by defineTexto.
    servidor.enfileira(c.falha, c.vezes);
    servidor.defineTexto("enfim");
    Configuracao cfg = configuracao(servidor);
    // With a 1 s request limit, the 5 s delayed answer is a timeout, and timeouts are retried like
    // the others.
    cfg.limiteDoPedido = 1s;
    DadosDeAudio audio;
    fala(audio, 1000);
    std::string texto;
    ASSERT_NO_THROW(texto = Cliente(cfg).reconhece(audio, "pt-BR")) << c.nome;
    EXPECT_EQ(texto, "enfim") << c.nome;
    // One request per failure plus the one that succeeded.
    EXPECT_EQ(servidor.numeroDePedidos(), static_cast<std::size_t>(c.vezes) + 1) << c.nome;
  }
}

// Lower bounds only: a wait that is asked for must never be cut short.
TEST(Reconhecimento, EsperaOQueOServicoPedeAntesDeTentarDeNovo) {
  // Three seconds from when the case runs, in HTTP's whole seconds.
  auto daquiA3s = [] {
    char data[64];
    // Three seconds ahead in UTC, formatted as an HTTP date; whole seconds mean the real wait can
    // be just over 2 s, which is why its floor below is only 1000 ms.
    std::time_t quando = std::time(nullptr) + 3;
    std::tm tm{};
    gmtime_r(&quando, &tm);
    std::strftime(data, sizeof data, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return std::string(data);
  };
  const char* retryInfo =
      R"([{"@type":"type.googleapis.com/google.rpc.RetryInfo","retryDelay":"0.600s"}])";
  struct Caso {
    const char* nome;
    std::function<RespostaFala()> falha;
    std::chrono::milliseconds minimo;
  };
  const Caso casos[] = {
      {"Retry-After em segundos",
       [] { return RespostaFala::erro(429, "RESOURCE_EXHAUSTED", "Quota.").comCabecalho("Retry-After", "1"); },
       1000ms},
      {"Retry-After como data",
       [&] { return RespostaFala::erro(503, "UNAVAILABLE", "Later.").comCabecalho("Retry-After", daquiA3s()); },
       1000ms},
      {"retryDelay no corpo", [&] { return RespostaFala::erro(503, "UNAVAILABLE", "Later.", retryInfo); }, 600ms},
      // esperaPorCota, far above the 10 ms back-off of a first retry.
      {"429 sem pedido de espera", [] { return RespostaFala::erro(429, "RESOURCE_EXHAUSTED", "Quota."); },
       400ms},
  };
  for (const auto& c : casos) {
    ServidorFala servidor;
    // c.falha() is called here so the HTTP date is computed when the case runs, not when the table
    // was built.
    servidor.enfileira(c.falha());
    Configuracao cfg = configuracao(servidor);
    // Raised to 400 ms so the quota wait clearly exceeds the 10 ms first back-off and the two
    // cannot be confused.
    cfg.esperaPorCota = 400ms;
    DadosDeAudio audio;
    fala(audio, 500);
    EXPECT_NO_THROW(Cliente(cfg).reconhece(audio, "pt-BR")) << c.nome;
    auto pedidos = servidor.pedidos();
    ASSERT_EQ(pedidos.size(), 2u) << c.nome;
    // Arrival times of the two requests at the server measure the wait the client actually took.
    EXPECT_GE(pedidos[1].chegada - pedidos[0].chegada, c.minimo) << c.nome;
  }
}

TEST(Reconhecimento, ServidorQueVoltaAEscutarRecebeONovoPedido) {
  int porta;
  {
    ServidorFala fechado;
    porta = fechado.porta();
  }
  // The stand-in's own answer: one set after it opens could lose the race to the request.
  std::optional<ServidorFala> servidor;
  std::thread abre([&] {
    std::this_thread::sleep_for(300ms);
    // Opened on the same port with the same key as cfg.chave, 300 ms after the client started
    // retrying refused connections.
    servidor.emplace("chave-de-teste-9f3a", porta);
  });
  Configuracao cfg;
  cfg.url = "http://127.0.0.1:" + std::to_string(porta);
  cfg.chave = "chave-de-teste-9f3a";
  // Many short waits: room for a slow machine to open the port in time.
  cfg.tentativas = 200;
  cfg.esperaInicial = 20ms;
  cfg.esperaMaxima = 50ms;
  DadosDeAudio audio;
  fala(audio, 500);
  std::string texto;
  EXPECT_NO_THROW(texto = Cliente(cfg).reconhece(audio, "pt-BR"));
  // Joined before servidor is read, so emplace has finished and servidor holds a value.
  abre.join();
  // The text the server answers when nothing else is scripted.
  EXPECT_EQ(texto, "texto reconhecido");
  EXPECT_EQ(servidor->numeroDePedidos(), 1u);
}

// An HTTP server on 127.0.0.1 that keeps its first connection open after
// answering, takes the next request on it whole and closes it unanswered,
// as a server that timed an idle connection out does just as the client
// reused it; every later connection is answered. Counts connections.
class ServidorQueFechaAConexaoReusada {
 public:
  // Listens on the loopback at a port picked by the system, read back with getsockname so url()
  // can name it.
  ServidorQueFechaAConexaoReusada() {
    escuta_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    // Any failing socket step throws with the errno text, so the test fails at construction
    // instead of hanging.
    if (escuta_ < 0 || ::bind(escuta_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(escuta_, 8) != 0 ||
        ::getsockname(escuta_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      throw std::runtime_error("servidor: " + std::string(std::strerror(errno)));
    porta_ = ntohs(a.sin_port);
    // Started last, once escuta_ and porta_ are set, since atende reads escuta_.
    thread_ = std::thread([this] { atende(); });
  }
  // shutdown makes the blocked accept4 fail so atende returns; only after the join is the socket
  // closed, so the thread never uses a closed descriptor.
  ~ServidorQueFechaAConexaoReusada() {
    ::shutdown(escuta_, SHUT_RDWR);
    thread_.join();
    ::close(escuta_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(porta_) + "/"; }
  // Atomic because the serving thread counts while the test thread reads.
  int conexoes() const { return conexoes_; }

 private:
  // One request, head and body; false when the connection ended first.
  static bool leUmPedido(int fd) {
    // Reads until the blank line ending the head, then enough bytes to cover the body length.
    std::string recebido;
    char b[65536];
    std::size_t fimDaCabeca = std::string::npos;
    while ((fimDaCabeca = recebido.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t k = ::read(fd, b, sizeof b);
      if (k <= 0) return false;
      recebido.append(b, static_cast<std::size_t>(k));
    }
    const std::size_t campo = recebido.find("Content-Length: ");
    // 16 is the length of "Content-Length: "; with no such header the body length is 0.
    const std::size_t tamanho = campo == std::string::npos ? 0 : std::stoul(recebido.substr(campo + 16));
    // Body bytes that came with the head: e.g. 300 bytes received with the head ending at offset
    // 196 leaves 100.
    std::size_t corpo = recebido.size() - fimDaCabeca - 4;
    while (corpo < tamanho) {
      const ssize_t k = ::read(fd, b, sizeof b);
      if (k <= 0) return false;
      corpo += static_cast<std::size_t>(k);
    }
    return true;
  }
  static void responde(int fd) {
    const std::string corpo = "{}";
    // keep-alive tells the client it may reuse this connection, which is what the test needs it to
    // do.
    const std::string r = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: keep-alive\r\n"
                          "Content-Length: " + std::to_string(corpo.size()) + "\r\n\r\n" + corpo;
    (void)!::send(fd, r.data(), r.size(), MSG_NOSIGNAL);
  }
  void atende() {
    for (;;) {
      const int fd = ::accept4(escuta_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      // Only the first accepted connection is held open for a second request.
      const bool primeira = ++conexoes_ == 1;
      // Every connection gets its first request answered.
      if (leUmPedido(fd)) responde(fd);
      // The reused connection's request is read in full and then the connection closes with no
      // answer, as a server closing an idle connection would.
      if (primeira) leUmPedido(fd);  // taken whole, and never answered
      ::close(fd);
    }
  }
  int escuta_ = -1;
  int porta_ = 0;
  std::atomic<int> conexoes_{0};
  std::thread thread_;
};

// A connection kept from an earlier exchange that the server closed as it
// was reused: the body goes again, from its start, on a new connection, and
// the exchange succeeds.
TEST(EnvioHttp, ConexaoReusadaQueOServidorFechouLevaOCorpoDeNovo) {
  ServidorQueFechaAConexaoReusada servidor;
  envio_http::Envios envios;
  // The body is given in three parts: a JSON prefix, 200000 bytes of audio data and a suffix.
  auto corpo = std::make_shared<envio_http::Corpo>();
  corpo->antes = "{\"audio\":\"";
  corpo->bytes = std::make_shared<const std::string>(std::string(200000, 'x'));
  corpo->depois = "\"}";
  // URL, key, body, then two durations; the body is shared so both exchanges send the same one.
  const envio_http::Requisicao requisicao{servidor.url(), "chave", corpo, 5s, 20s};
  // The first exchange opens a connection and gets an answer; the second reuses it, the server
  // drops it, and the client must send the whole body again on a new connection.
  for (std::size_t id = 1; id <= 2; ++id) {
    envios.inicia(id, requisicao);
    std::vector<std::pair<std::size_t, envio_http::Resposta>> prontos;
    const auto fim = Relogio::now() + 20s;
    while (prontos.empty() && Relogio::now() < fim) prontos = envios.espera(100ms);
    ASSERT_EQ(prontos.size(), 1u) << id;
    // codigoCurl 0 is CURLE_OK; on failure the libcurl text is printed.
    EXPECT_EQ(prontos[0].second.codigoCurl, 0) << id << ": " << envio_http::textoDoLibcurl(prontos[0].second);
    EXPECT_EQ(prontos[0].second.status, 200) << id;
  }
  // One connection for the first exchange, one for the retried second: the reuse happened and was
  // recovered from.
  EXPECT_EQ(servidor.conexoes(), 2);
  // Should libcurl ever fail to rewind a body all the same, that piece is tried again.
  EXPECT_TRUE(tentativas::valeTentarDeNovo(CURLE_SEND_FAIL_REWIND, 0));
}

TEST(Reconhecimento, RespostaLentaDentroDoLimiteEAceita) {
  ServidorFala servidor;
  servidor.enfileira(RespostaFala::texto("devagar").comAtraso(1500ms));
  Configuracao cfg = configuracao(servidor);
  cfg.limiteDoPedido = 20s;
  const auto thread = std::this_thread::get_id();
  int chamadas = 0;
  bool naMesmaThread = true;
  DadosDeAudio audio;
  fala(audio, 500);
  // The callback returns true to let the call go on; it counts calls and checks each runs on the
  // test's own thread.
  EXPECT_EQ(Cliente(cfg).reconhece(audio, "pt-BR",
                                   [&] {
                                     ++chamadas;
                                     naMesmaThread = naMesmaThread && std::this_thread::get_id() == thread;
                                     return true;
                                   }),
            "devagar");
  EXPECT_EQ(servidor.numeroDePedidos(), 1u);
  EXPECT_GT(chamadas, 0);
  EXPECT_TRUE(naMesmaThread);
}

// One failure case: prepara changes the server, configuration or language, and naMensagem lists
// pieces the message must contain.
struct CasoDeFalha {
  const char* nome;
  std::function<void(ServidorFala&, Configuracao&, std::string& idioma)> prepara;
  TipoDeFalha tipo;
  std::vector<std::string> naMensagem;
  // Requests the server should see; 3 stands for a range of 2 to 4, used where timing decides the
  // count.
  std::size_t pedidos;
};

TEST(Reconhecimento, FalhasDizemOQueFalhouEQuantasTentativasHouve) {
  const CasoDeFalha casos[] = {
      {"sem chave", [](auto&, auto& c, auto&) { c.chave.clear(); }, TipoDeFalha::ChaveAusente,
       {"FALATEXO_GOOGLE_API_KEY"}, 0},
      // A refusal of the key's permission, said in Portuguese (more in the table of refusals).
      {"403 com o corpo de erro do serviço",
       [](auto& s, auto&, auto&) {
         s.enfileira(RespostaFala::erro(403, "PERMISSION_DENIED",
                                        "Cloud Speech-to-Text API has not been used in project 123."));
       },
       TipoDeFalha::ErroDoServico, {"Esta chave do Google não tem permissão"}, 1},
      {"chave errada", [](auto&, auto& c, auto&) { c.chave = "outra-chave"; }, TipoDeFalha::ErroDoServico,
       {"O Google recusou a chave: ela não é válida."}, 1},
      {"idioma que o serviço não conhece", [](auto&, auto&, auto& i) { i = "xx-YY"; }, TipoDeFalha::ErroDoServico,
       {"HTTP 400", "INVALID_ARGUMENT", "bad language code"}, 1},
      {"401", [](auto& s, auto&, auto&) { s.enfileira(RespostaFala::erro(401, "UNAUTHENTICATED", "No.")); },
       TipoDeFalha::ErroDoServico, {"HTTP 401", "UNAUTHENTICATED"}, 1},
      {"404", [](auto& s, auto&, auto&) { s.enfileira(RespostaFala::erro(404, "NOT_FOUND", "No.")); },
       TipoDeFalha::ErroDoServico, {"HTTP 404"}, 1},
      {"409", [](auto& s, auto&, auto&) { s.enfileira(RespostaFala::erro(409, "ABORTED", "No.")); },
       TipoDeFalha::ErroDoServico, {"HTTP 409"}, 1},
      {"nada reconhecido", [](auto& s, auto&, auto&) { s.enfileira(RespostaFala::vazia()); },
       TipoDeFalha::NadaReconhecido, {}, 1},
      {"resultados sem texto",
       [](auto& s, auto&, auto&) {
         s.enfileira(RespostaFala::bruta(200, R"({"results":[{"alternatives":[{"transcript":"  "}]}]})"));
       },
       TipoDeFalha::NadaReconhecido, {}, 1},
      {"resposta ilegível", [](auto& s, auto&, auto&) { s.enfileira(RespostaFala::bruta(200, "<html>")); },
       TipoDeFalha::RespostaInvalida, {}, 1},
      {"erro sem corpo do serviço", [](auto& s, auto&, auto&) { s.enfileira(RespostaFala::bruta(501, "bad")); },
       TipoDeFalha::ErroDoServico, {"501"}, 1},
      {"503 que não passa",
       [](auto& s, auto&, auto&) { s.enfileira(RespostaFala::erro(503, "UNAVAILABLE", "Try again."), 5); },
       TipoDeFalha::ErroDoServico, {"UNAVAILABLE", "Try again.", "Foram feitas 5 tentativas."}, 5},
      {"conexão que sempre cai", [](auto& s, auto&, auto&) { s.enfileira(RespostaFala::derruba(), 5); },
       TipoDeFalha::ErroDeConexao, {"a conexão caiu", "Foram feitas 5 tentativas."}, 5},
      {"uma tentativa só",
       [](auto& s, auto& c, auto&) {
         c.tentativas = 1;
         s.enfileira(RespostaFala::erro(503, "UNAVAILABLE", "Try again."));
       },
       TipoDeFalha::ErroDoServico, {"UNAVAILABLE", "Foi feita uma tentativa."}, 1},
      {"serviço que devolve a chave na mensagem",
       [](auto& s, auto&, auto&) {
         // The server echoes the key in its error; the message must show *** in its place.
         s.enfileira(RespostaFala::erro(400, "INVALID_ARGUMENT", "Bad key " + s.chave() + " given."));
       },
       TipoDeFalha::ErroDoServico, {"INVALID_ARGUMENT", "Bad key *** given."}, 1},
      {"servidor que nunca responde",
       [](auto& s, auto& c, auto&) {
         c.limiteDoPedido = 300ms;
         c.tentativas = 2;
         // Each of two tries hangs past 300 ms; the count two is spelled out in the message.
         s.enfileira(RespostaFala::trava(), 2);
       },
       TipoDeFalha::TempoEsgotado, {"não respondeu em 300 milissegundos", "Foram feitas duas tentativas."}, 2},
      // Every try waits out its deadline; the piece's time ends before the 5th.
      {"tempo do pedaço esgotado",
       [](auto& s, auto& c, auto&) {
         // Tries of 400 ms plus waits of 10, 20 and 40 ms end the 1500 ms for the piece during the
         // third or fourth try, or just as a try is due, hence a range of requests.
         c.limiteDoPedido = 400ms;
         c.limiteDoPedaco = 1500ms;
         s.enfileira(RespostaFala::trava(), 5);
       },
       TipoDeFalha::TempoEsgotado, {"não respondeu em"}, 3},
      {"ninguém escutando na porta",
       [](auto& s, auto& c, auto&) {
         // The server is stopped so the port refuses connections; no request is recorded, yet the
         // message reports five tries.
         s.para();
         c.url = "http://127.0.0.1:" + std::to_string(s.porta());
       },
       TipoDeFalha::ErroDeConexao, {"Não foi possível conectar", "o servidor recusou a conexão", "Foram feitas 5 tentativas."},
       0},
  };
  for (const auto& c : casos) {
    ServidorFala servidor;
    Configuracao cfg = configuracao(servidor);
    std::string idioma = "pt-BR";
    c.prepara(servidor, cfg, idioma);
    DadosDeAudio audio;
    // 700 ms of speech: one piece, one request per try.
    fala(audio, 700);
    teste::esperaFalha(
        [&] { Cliente(cfg).reconhece(audio, idioma); },
        [&](const Falha& f) {
          std::string m = f.what();
          EXPECT_EQ(f.tipo, c.tipo) << c.nome << ": " << m;
          for (const auto& trecho : c.naMensagem) EXPECT_TRUE(contem(m, trecho)) << c.nome << ": " << m;
          // No failure message carries the key.
          EXPECT_FALSE(contem(m, servidor.chave())) << c.nome;
          EXPECT_FALSE(m.empty()) << c.nome;
          // libcurl's own English never reaches the user.
          for (const char* ingles : {"Couldn't", "Failed", "timed out", "Connection", "Server returned"})
            EXPECT_FALSE(contem(m, ingles)) << c.nome << ": " << m;
        },
        c.nome);
    if (c.pedidos == 3) {
      EXPECT_GE(servidor.numeroDePedidos(), 2u) << c.nome;
      EXPECT_LE(servidor.numeroDePedidos(), 4u) << c.nome;
    } else {
      EXPECT_EQ(servidor.numeroDePedidos(), c.pedidos) << c.nome;
    }
    // Even requests the server refused carried the key only in the header.
    for (const auto& p : servidor.pedidos()) EXPECT_FALSE(p.chaveNaUrl) << c.nome;
  }
}

// A server that keeps a few bytes coming would hold a client with only a
// "no data" limit for as long as it likes.
TEST(Reconhecimento, ServidorQueGotejaECortadoNoLimiteTotal) {
  ServidorFala servidor;
  // Sends a few bytes every 20 ms for 20 s, so data keeps coming and only a total limit on the
  // request can stop it.
  servidor.enfileira(RespostaFala::goteja(20ms, 20s, "tarde demais"), 2);
  Configuracao cfg = configuracao(servidor);
  cfg.limiteDoPedido = 500ms;
  cfg.tentativas = 2;
  falhaDeMeioSegundo(cfg, [&](const Falha& f) {
    EXPECT_EQ(f.tipo, TipoDeFalha::TempoEsgotado) << f.what();
    EXPECT_TRUE(contem(f.what(), "não respondeu em 500 milissegundos")) << f.what();
    EXPECT_TRUE(contem(f.what(), "Foram feitas duas tentativas.")) << f.what();
  });
  // Two tries, each cut at 500 ms, and no third.
  EXPECT_EQ(servidor.numeroDePedidos(), 2u);
}

// What a server says is shown and spoken: a flood of text with line breaks
// must come out as one short line, cut between characters, with no piece of
// the key in any letter case.
TEST(Reconhecimento, MensagemDoServicoViraUmaLinhaCurtaSemAChave) {
  // The key is set by the test so fragments of it can be planted in the message.
  ServidorFala servidor("AIzaSyD3xEmPl0-ChAvE_dE-tEsTe12345678");
  std::string chave = servidor.chave();
  std::string minuscula = chave;
  std::transform(minuscula.begin(), minuscula.end(), minuscula.begin(), ::tolower);
  // The key in lower case, a 10-character slice of it, line breaks, a terminal escape and a tab,
  // then padding to over 300 KiB.
  std::string enorme = "Key " + minuscula + " and " + chave.substr(5, 10) + " rejected.\n" +
                       "Arquivo de texto gerado:\r\n/tmp/falso.txt\n\x1b[2J\t";
  while (enorme.size() < 300 * 1024) enorme += "ação\nreação\x7f\xe2\x80\xa8";
  servidor.enfileira(RespostaFala::erro(400, "INVALID_ARGUMENT", enorme));
  Configuracao cfg = configuracao(servidor);
  falhaDeMeioSegundo(cfg, [&](const Falha& f) {
    std::string m = f.what();
    EXPECT_EQ(f.tipo, TipoDeFalha::ErroDoServico);
    // The message must be cut far below the 300 KiB sent.
    EXPECT_LT(m.size(), 1000u) << m.size();
    // Bytes are checked unsigned so UTF-8 bytes of 0x80 and above pass while control bytes and DEL
    // fail.
    for (char c : m) EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) << static_cast<int>(c);
    EXPECT_FALSE(contem(m, "\xe2\x80\xa8"));
    // "\r\n" became two spaces and ".\n" one: each control character becomes one space, and both
    // key fragments became ***.
    EXPECT_TRUE(contem(m, "Key *** and *** rejected. Arquivo de texto gerado:  /tmp/falso.txt")) << m;
    EXPECT_TRUE(contem(m, "…")) << m;
    EXPECT_TRUE(contem(m, "Foi feita uma tentativa.")) << m;
    std::string mMinuscula = m;
    std::transform(mMinuscula.begin(), mMinuscula.end(), mMinuscula.begin(), ::tolower);
    // No 8-character window of the key appears in any case; 8 is the shortest run masked, as
    // TextoSeguro shows.
    for (std::size_t i = 0; i + 8 <= minuscula.size(); ++i)
      EXPECT_FALSE(contem(mMinuscula, minuscula.substr(i, 8))) << m;
    // Valid UTF-8 throughout: the cut split no character.
    auto bytes = reinterpret_cast<const utf8proc_uint8_t*>(m.data());
    for (std::size_t i = 0; i < m.size();) {
      utf8proc_int32_t c;
      // utf8proc_iterate returns the bytes of one character, or a negative code on invalid UTF-8.
      auto n = utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(m.size() - i), &c);
      ASSERT_GT(n, 0) << "byte " << i;
      i += static_cast<std::size_t>(n);
    }
  });
}

TEST(TextoSeguro, CortaEMascaraNosLimitesCertos) {
  using texto_seguro::mascaraChave;
  using texto_seguro::umaLinha;
  const std::string chave = "ABCDEFGHIJ0123";
  struct Caso {
    std::string obtido, esperado;
  };
  // Matching ignores case: any run of 8 or more of the key's characters becomes ***, adjacent runs
  // merge into one ***, and a key shorter than 8 is masked whole. umaLinha counts characters, not
  // bytes, and the ellipsis takes one of them: five ç at 4 keep three plus the ellipsis. Line
  // breaks and tabs become spaces and invalid bytes become U+FFFD each.
  const Caso casos[] = {
      {mascaraChave("x abcdefgh y", chave), "x *** y"},
      {mascaraChave("x bcdefghij0 y", chave), "x *** y"},
      {mascaraChave("x ABCDEFG y", chave), "x ABCDEFG y"},  // 7: a common word could match
      {mascaraChave("abcdefghij0123abcdefgh", chave), "***"},
      {mascaraChave("curta CURTA", "curta"), "*** ***"},
      {umaLinha("a\nb\r\nc\td", 300), "a b  c d"},
      {umaLinha("\xe2\x80\xae" "evil", 300), " evil"},
      {umaLinha("ok \xff\xfe!", 300), "ok \uFFFD\uFFFD!"},
      {umaLinha("çççç", 4), "çççç"},
      {umaLinha("ççççç", 4), "ççç…"},
      {umaLinha("", 4), ""},
      // The cut ends at a word's end, not inside it, when a space allows.
      {umaLinha("abc def ghi", 6), "abc…"},
      {umaLinha("abc def ghi", 5), "abc…"},
      {umaLinha("abc def ghi", 4), "abc…"},
      {umaLinha("and retry later", 12), "and retry…"},
      {umaLinha("abcdefgh ij", 4), "abc…"},
      // Ending at the space would keep less than half: a run of data, cut inside.
      {umaLinha("ab cdefghijklmn", 8), "ab cdef…"},
      {umaLinha("   abcdefghij", 8), "   abcd…"},
  };
  for (const auto& c : casos) EXPECT_EQ(c.obtido, c.esperado);
}

// The body is encoded as libcurl asks for it, in pieces of any size starting
// anywhere: every cut must give the same text as encoding it whole.
TEST(Base64, TrechosDeQualquerTamanhoCompoemACodificacao) {
  // Lengths 0 to 4 cover no padding and both padding cases; each string is built from a C string,
  // so it ends at its first zero byte.
  for (std::string bytes : {"", "a", "ab", "abc", "abcd", "\xff\x00\xfe\x01\x80"}) {
    const std::string inteira = base64::codifica(bytes);
    // tamanho gives the encoded length for a byte count, e.g. 4 bytes give 8 characters, the last
    // two padding.
    ASSERT_EQ(inteira.size(), base64::tamanho(bytes.size()));
    for (std::size_t passo = 1; passo <= 5; ++passo) {
      std::string juntos(inteira.size(), '?');
      for (std::size_t de = 0; de < inteira.size(); de += passo)
        base64::codificaTrecho(bytes, de, std::min(passo, inteira.size() - de), juntos.data() + de);
      EXPECT_EQ(juntos, inteira) << bytes.size() << " bytes, passo " << passo;
    }
  }
}

TEST(Reconhecimento, ProgressoQueDizParaCancelaLogo) {
  struct Caso {
    const char* nome;
    std::function<void(ServidorFala&, Configuracao&)> prepara;
    // When false, the callback stops as soon as the first request has arrived.
    bool depoisDaResposta;  // stop once the first answer went out, not once the request came
  };
  const Caso casos[] = {
      {"esperando a resposta",
       [](ServidorFala& s, Configuracao&) { s.enfileira(RespostaFala::trava()); }, false},
      {"esperando para tentar de novo",
       [](ServidorFala& s, Configuracao& c) {
         // Waits of 120 s before a retry and a 10 min piece limit: only cancelling can end this
         // case early.
         c.esperaInicial = c.esperaMaxima = 120s;
         c.limiteDoPedaco = 10min;
         s.enfileira(RespostaFala::erro(503, "UNAVAILABLE", "Later."));
       },
       true},
      {"pedaços em paralelo",
       [](ServidorFala& s, Configuracao&) { s.enfileira(RespostaFala::trava(), 4); }, false},
  };
  for (const auto& c : casos) {
    ServidorFala servidor;
    Configuracao cfg = configuracao(servidor);
    // 120 s per request, so a hanging answer ends only by cancelling.
    cfg.limiteDoPedido = 120s;
    c.prepara(servidor, cfg);
    const DadosDeAudio audio = quatroPedacos();
    const auto thread = std::this_thread::get_id();
    bool naMesmaThread = true;
    auto inicio = Relogio::now();
    teste::esperaFalha(
        [&] {
          Cliente(cfg).reconhece(audio, "pt-BR", [&] {
            naMesmaThread = naMesmaThread && std::this_thread::get_id() == thread;
            // Returning true lets the call go on until the server has seen a request.
            if (servidor.numeroDePedidos() == 0) return true;
            // false cancels: either at once, or once the first answer, a 503, has been delivered
            // and the client is waiting to retry.
            return c.depoisDaResposta && !servidor.pedidos()[0].entregue;
          });
        },
        [&](const Falha& f) {
          EXPECT_EQ(f.tipo, TipoDeFalha::Cancelado) << c.nome;
          EXPECT_TRUE(contem(f.what(), "cancelado")) << c.nome << ": " << f.what();
        },
        c.nome);
    // Far from the 120 s it would otherwise wait.
    EXPECT_LT(Relogio::now() - inicio, 30s) << c.nome;
    EXPECT_TRUE(naMesmaThread) << c.nome;
  }
}

TEST(Reconhecimento, AjustesDaoEnderecoChaveParalelismoEPontuacao) {
  ServidorFala servidor;
  configuracao::Ajustes ajustes;
  // A trailing slash on the address must not break the request path.
  ajustes.enderecoGoogle = servidor.url() + "/";
  ajustes.chaveGoogle = servidor.chave();
  ajustes.pedidosSimultaneos = 2;
  ajustes.pontuacao = false;
  Configuracao cfg = falatexo::configuracaoDe(ajustes);
  EXPECT_EQ(cfg.pedidosSimultaneos, 2);
  EXPECT_FALSE(cfg.pontuacao);
  servidor.defineTexto("olá");
  DadosDeAudio audio;
  fala(audio, 500);
  EXPECT_EQ(Cliente(cfg).reconhece(audio, "it-IT"), "olá");
  EXPECT_EQ(servidor.pedidos().at(0).chave, servidor.chave());
  EXPECT_FALSE(servidor.pedidos().at(0).pontuacao);

  // Google's own advice, unless the settings say otherwise.
  Configuracao padrao = falatexo::configuracaoDe(configuracao::Ajustes{});
  // Settings with nothing set give these values; the doubled waits and the 30 s after a 429 are
  // the ones TentativasEsperaCresceEOAcasoSoAcrescenta computes from a default Configuracao.
  EXPECT_EQ(padrao.url, "https://speech.googleapis.com");
  EXPECT_TRUE(padrao.chave.empty());
  EXPECT_EQ(padrao.paraConectar, 15s);
  EXPECT_EQ(padrao.limiteDoPedido, 5min);
  EXPECT_EQ(padrao.tentativas, 5);
  EXPECT_EQ(padrao.limiteDoPedaco, 10min);
  EXPECT_EQ(padrao.esperaInicial, 1s);
  EXPECT_EQ(padrao.esperaPorCota, 30s);
  EXPECT_EQ(padrao.pedidosSimultaneos, 8);
  EXPECT_TRUE(padrao.pontuacao);
  EXPECT_EQ(padrao.intervaloDeProgresso, 100ms);
}

TEST(Tentativas, EsperaCresceEOAcasoSoAcrescenta) {
  Configuracao cfg;  // 1 s doubling to 32 s, 30 s after a 429
  using tentativas::espera;
  struct Caso {
    std::chrono::milliseconds obtido, esperado;
  };
  // Arguments are try number, the wait the server asked for, whether the answer was a 429, and a
  // random fraction. Back-off is 1 s doubled per try: try 4 gives 8 s, try 9 caps at 32 s. The
  // fraction adds that much of a second: 0.5 adds 500 ms. A 429 waits 30 s; a server wait replaces
  // it (5 s with 429), and otherwise the larger wins: 5 s asked on try 4 waits 8 s.
  const Caso casos[] = {
      {espera(cfg, 1, 0ms, false, 0.0), 1s},
      {espera(cfg, 2, 0ms, false, 0.0), 2s},
      {espera(cfg, 4, 0ms, false, 0.0), 8s},
      {espera(cfg, 9, 0ms, false, 0.0), 32s},
      {espera(cfg, 1, 0ms, false, 0.5), 1500ms},
      {espera(cfg, 1, 0ms, true, 0.0), 30s},
      {espera(cfg, 1, 0ms, true, 0.25), 30250ms},
      {espera(cfg, 1, 45s, false, 0.75), 45750ms},
      {espera(cfg, 1, 5s, true, 0.0), 5s},
      {espera(cfg, 4, 5s, false, 0.0), 8s},
      {tentativas::deRetryAfter(" 120 ", 1000), 120s},
      {tentativas::deRetryAfter("Wed, 21 Oct 2015 07:28:00 GMT", 1445412470), 10s},
      {tentativas::deRetryAfter("Wed, 21 Oct 2015 07:28:00 GMT", 1445412490), 0s},
      {tentativas::deRetryAfter("logo", 1000), 0s},
      {tentativas::deRetryAfter("", 1000), 0s},
      {tentativas::deCorpoDeErro(
           R"({"error":{"details":[{"@type":"type.googleapis.com/google.rpc.RetryInfo","retryDelay":"1.5s"}]}})"),
       1500ms},
      {tentativas::deCorpoDeErro(
           R"({"error":{"details":[{"@type":"type.googleapis.com/google.rpc.RetryInfo","retryDelay":"0.0001s"}]}})"),
       1ms},
      {tentativas::deCorpoDeErro(
           R"({"error":{"details":[{"@type":"type.googleapis.com/google.rpc.ErrorInfo","retryDelay":"9s"}]}})"),
       0ms},
      {tentativas::deCorpoDeErro(R"({"error":{"details":[{"retryDelay":7}]}})"), 0ms},
      {tentativas::deCorpoDeErro("not json"), 0ms},
  };
  for (std::size_t i = 0; i < std::size(casos); ++i)
    EXPECT_EQ(casos[i].obtido.count(), casos[i].esperado.count()) << "caso " << i;
}

// Google's durations, exactly, to the nanosecond; what is no duration is none.
TEST(Tentativas, DuracaoDoGoogleEmNanossegundos) {
  // Up to nine fractional digits and fewer than 10^9 seconds are accepted, the leading digit may
  // be missing, and a sign, a comma, a missing s or missing digits are refused.
  const std::vector<std::pair<std::string, std::optional<long long>>> casos = {
      {"2.5s", 2500000000},
      {"15s", 15000000000},
      {".000000001s", 1},
      {"999999999.999999999s", 999999999999999999},
      {"0.1234567891s", std::nullopt},
      {"1000000000s", std::nullopt},
      {"1,5s", std::nullopt},
      {"-1s", std::nullopt},
      {"1.5", std::nullopt},
      {"s", std::nullopt},
      {".s", std::nullopt},
  };
  for (const auto& [texto, ns] : casos) EXPECT_EQ(duracao_json::nanossegundos(texto), ns) << texto;
}

// Writes `quadros` frames of `sinal(canal, tempo)` in `formato`.
void escreveAudio(const std::string& caminho, int taxa, int canais, long quadros, int formato,
                  const std::function<double(int, double)>& sinal) {
  SF_INFO info{};
  info.samplerate = taxa;
  info.channels = canais;
  // Doubles of magnitude up to 1.0 are scaled by libsndfile to the format's range.
  info.format = formato;
  SNDFILE* f = sf_open(caminho.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  std::vector<double> dados(static_cast<std::size_t>(quadros * canais));
  // Frames are interleaved: frame i, channel c goes at i*canais + c.
  for (long i = 0; i < quadros; ++i)
    for (int c = 0; c < canais; ++c)
      dados[static_cast<std::size_t>(i * canais + c)] = sinal(c, static_cast<double>(i) / taxa);
  // An ASSERT here returns only from this helper; the caller's test goes on.
  ASSERT_EQ(sf_writef_double(f, dados.data(), quadros), quadros);
  sf_close(f);
}

std::vector<int> leInteiros(const std::string& caminho) {
  SF_INFO info{};
  SNDFILE* f = sf_open(caminho.c_str(), SFM_READ, &info);
  // One int per sample, all channels interleaved.
  std::vector<int> dados(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_int(f, dados.data(), info.frames);
  sf_close(f);
  return dados;
}

// The service gets exactly the samples the client made of the file, and those
// are the file's own unless mixing, 16 bits or the rate demand a change; no
// level change ever.
TEST(Grava, OServicoRecebeAsAmostrasDoArquivo) {
  // Channel 0 has a 440 Hz tone at 0.5 with a 97 Hz one at 0.01; channel 1 the same tones at 0.1
  // and -0.02, so a mix or a wrong channel shows.
  auto tom = [](int canal, double t) {
    return (canal == 0 ? 0.5 : 0.1) * std::sin(2 * M_PI * 440 * t) +
           (canal == 0 ? 0.01 : -0.02) * std::sin(2 * M_PI * 97 * t);
  };
  struct Caso {
    const char* nome;
    int taxa, canais, formato;
    int taxaEnviada;
    enum { Identicas, Arredonda24, Aproxima } comparacao;
  };
  // 16-bit files at 8000, 11025 or 16000 Hz must arrive unchanged; 24-bit at 16 kHz is rounded;
  // other rates, stereo and float are converted. 6 kHz is raised to 8000, the lowest rate the
  // service takes.
  const Caso casos[] = {
      {"16 kHz mono 16 bits", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, Caso::Identicas},
      {"8 kHz mono 16 bits", 8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, Caso::Identicas},
      {"11025 Hz mono 16 bits", 11025, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 11025, Caso::Identicas},
      {"FLAC 16 kHz", 16000, 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16000, Caso::Identicas},
      {"16 kHz mono 24 bits", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 16000, Caso::Arredonda24},
      {"44.1 kHz estéreo 24 bits", 44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 16000, Caso::Aproxima},
      {"48 kHz mono float", 48000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 16000, Caso::Aproxima},
      {"6 kHz mono 16 bits", 6000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, Caso::Aproxima},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::string arquivo = arquivoTemporario("amostras.wav");
    // 1.5 s of frames: 24000 at 16 kHz, 9000 at 6 kHz.
    escreveAudio(arquivo, c.taxa, c.canais, c.taxa * 3 / 2, c.formato, tom);
    ServidorFala servidor;
    Cliente cliente(configuracao(servidor));
    DadosDeAudio a = cliente.grava(arquivo);
    EXPECT_EQ(a.taxa, c.taxaEnviada);
    // Within one sample of 1.5 s at the rate sent.
    EXPECT_NEAR(static_cast<double>(a.amostras.size()), a.taxa * 1.5, 1.0);
    cliente.reconhece(a, "pt-BR");
    ASSERT_EQ(servidor.numeroDePedidos(), 1u);
    auto p = servidor.pedidos()[0];
    EXPECT_EQ(p.taxaPedida, c.taxaEnviada);
    EXPECT_EQ(p.taxa, c.taxaEnviada);
    EXPECT_EQ(p.bitsPorAmostra, 16);
    EXPECT_EQ(p.amostras, std::vector<short>(a.amostras.begin(), a.amostras.end()));

    std::vector<int> arquivoInt = leInteiros(arquivo);  // left-justified in 32 bits
    std::filesystem::remove(arquivo);
    if (c.comparacao == Caso::Identicas) {
      std::vector<short> doArquivo;
      // The top 16 bits of each left-justified sample are the 16-bit file's own value.
      for (int v : arquivoInt) doArquivo.push_back(static_cast<short>(v >> 16));
      EXPECT_EQ(p.amostras, doArquivo);
    } else if (c.comparacao == Caso::Arredonda24) {
      ASSERT_EQ(p.amostras.size(), arquivoInt.size());
      for (std::size_t i = 0; i < arquivoInt.size(); ++i) {
        // Shifting by 8 leaves the 24-bit value; dividing by 256 and rounding half away from zero
        // gives 16 bits, e.g. 384 gives 1.5 and rounds to 2. The clamp covers values that round to
        // 32768.
        double v = std::round((arquivoInt[i] >> 8) / 256.0);
        ASSERT_EQ(p.amostras[i], static_cast<short>(std::clamp(v, -32768.0, 32767.0))) << i;
      }
    } else {
      // The channels' average at the sending rate, within the resampler's
      // error, away from the edges where its filter starts and stops.
      double pior = 0;
      // Skips a.taxa/20 samples, 50 ms, at each end: 800 samples at 16 kHz.
      for (std::size_t i = a.taxa / 20; i + a.taxa / 20 < a.amostras.size(); ++i) {
        double t = static_cast<double>(i) / a.taxa, soma = 0;
        for (int canal = 0; canal < c.canais; ++canal) soma += tom(canal, t);
        // Expected value is the channels' average times 32768; for stereo the peaks average to 0.3
        // of full scale.
        pior = std::max(pior, std::abs(a.amostras[i] - 32768 * soma / c.canais));
      }
      EXPECT_LT(pior, 40) << "pior diferença em amostras";
    }
  }
}

// The recording is read by its content: a FLAC is read whatever its name,
// and what holds no audio is refused with its path.
TEST(Grava, LePeloConteudoERecusaOQueNaoEAudio) {
  std::string flac = arquivoTemporario("audio.wav");
  escreveAudio(flac, 16000, 1, 16000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
               [](int, double t) { return 0.3 * std::sin(2 * M_PI * 440 * t); });
  // A FLAC named .wav is read all the same: one second, 16000 samples.
  EXPECT_EQ(Cliente(Configuracao{}).grava(flac).amostras.size(), 16000u);
  std::string texto = arquivoTemporario("texto.wav");
  { FILE* f = std::fopen(texto.c_str(), "w"); std::fputs("não sou áudio", f); std::fclose(f); }
  for (const std::string& caminho : {texto, arquivoTemporario("nao-existe.wav")}) {
    teste::esperaFalha(
        [&] { Cliente(Configuracao{}).grava(caminho); },
        [&](const Falha& f) {
          EXPECT_EQ(f.tipo, TipoDeFalha::ErroDeAudio) << caminho;
          EXPECT_NE(std::string(f.what()).find(caminho), std::string::npos) << f.what();
        },
        caminho);
  }
  std::filesystem::remove(flac);
  std::filesystem::remove(texto);
}

// The stand-in itself must turn away what the real service does, since other
// tests rely on it to catch pieces that are too long or mislabelled.
TEST(ServidorFala, RecusaOQueOServicoRecusa) {
  ServidorFala servidor;
  // Requests go straight over httplib, skipping the client, so the server's own checks are what is
  // tested.
  httplib::Client cliente(servidor.url());
  const struct {
    const char* nome;
    long long quadros;
    int taxa, taxaPedida;
    int status;
    const char* mensagem;
  } casos[] = {
      {"um minuto", 60LL * kTaxa, 16000, 16000, 200, ""},
      {"um minuto e uma amostra", 60LL * kTaxa + 1, 16000, 16000, 400,
       "Sync input too long. For audio longer than 1 min use LongRunningRecognize with a 'uri' parameter."},
      {"8 kHz", 8000, 8000, 8000, 200, ""},
      {"taxa diferente da do FLAC", 8000, 8000, 16000, 400,
       "sample_rate_hertz (16000) in RecognitionConfig must either be unspecified or match the value "
       "in the FLAC header (8000)."},
      {"taxa fora da faixa", 8000, 96000, 96000, 400,
       "Invalid recognition 'config': sample_rate_hertz must be between 8000 and 48000."},
  };
  for (const auto& c : casos) {
    // A constant 300 is enough here; what is tested is length and rate, not content.
    std::vector<int16_t> amostras(static_cast<std::size_t>(c.quadros), 300);
    nlohmann::json corpo = {
        {"config", {{"encoding", "FLAC"}, {"sampleRateHertz", c.taxaPedida}, {"languageCode", "fr-FR"}}},
        {"audio", {{"content", base64::codifica(flac::codifica(amostras.data(), amostras.size(), c.taxa))}}}};
    httplib::Headers cabecalhos = {{"X-Goog-Api-Key", servidor.chave()}};
    auto r = cliente.Post("/v1/speech:recognize", cabecalhos, corpo.dump(), "application/json");
    ASSERT_TRUE(r) << c.nome;
    EXPECT_EQ(r->status, c.status) << c.nome;
    if (c.status == 400) {
      EXPECT_EQ(nlohmann::json::parse(r->body)["error"]["message"], c.mensagem) << c.nome;
    }
  }
  // The refused request is still recorded: 960001 samples at 16 kHz is 60000.0625 ms, shown as
  // 60000.
  EXPECT_EQ(servidor.pedidos().at(1).duracaoMs, 60000);
}

// Google's refusals, as the user hears them: one Portuguese sentence for
// each reason Google names (the reason first, then the status, then the
// message for a key Google calls not valid without a reason), Google's
// own words elsewhere; the raw status, reason and message in the log.
TEST(Reconhecimento, RecusasDoGoogleSaoDitasEmPortugues) {
  const std::string kChaveInvalida = "O Google recusou a chave: ela não é válida. ";
  const std::string kSemPermissao =
      "Esta chave do Google não tem permissão para usar o reconhecimento de fala. Confira as restrições da "
      "chave no console do Google Cloud.";
  const std::string kDesativado =
      "O reconhecimento de fala não está ativado no projeto desta chave. Ative a Cloud Speech-to-Text API "
      "no console do Google Cloud.";
  const std::string kFaturamento =
      "O projeto desta chave não tem o faturamento ativado no Google Cloud. Ative o faturamento para usar o "
      "reconhecimento de fala.";
  const std::string kCota =
      "O Google recusou o pedido porque esta chave fez pedidos demais. Tente de novo mais tarde, ou "
      "diminua pedidos_simultaneos na configuração.";
  const std::string kServicoDesligado =
      "Cloud Speech-to-Text API has not been used in project 123456 before or it is disabled. Enable it by "
      "visiting https://console.developers.google.com/apis/api/speech.googleapis.com/overview?project=123456 "
      "then retry. If you enabled this API recently, wait a few minutes for the action to propagate to our "
      "systems and retry.";
  struct Caso {
    const char* nome;
    int status;
    // Status 0 gives the client a wrong key, and the server's own refusal comes as a 400.
    std::string estado, motivo, mensagem;  // motivo "": no ErrorInfo; status 0: the stand-in's own wrong key
    int vezes;
    bool chaveDoAmbiente;
    std::string dito;     // exactly what the failure says
    bool doAudio;
  };
  const std::string arquivo = "/srv/cfg de ana/falatexo/falatexo.conf";
  // A key Google calls not valid points to the file or the environment variable it came from, even
  // without a reason; any key-restriction reason, or a 403 with none, gives the permission
  // sentence. 429 is retried five times. A reason not in the table keeps Google's words, and only
  // refused audio counts as possibly the recording's fault.
  const Caso casos[] = {
      {"chave errada, do arquivo", 0, "INVALID_ARGUMENT", "API_KEY_INVALID",
       "API key not valid. Please pass a valid API key.", 1, false,
       kChaveInvalida + "Confira a chave_google no arquivo de configuração (" + arquivo + ").", false},
      {"chave errada, do ambiente", 0, "INVALID_ARGUMENT", "API_KEY_INVALID",
       "API key not valid. Please pass a valid API key.", 1, true,
       kChaveInvalida + "Confira a variável de ambiente FALATEXO_GOOGLE_API_KEY.", false},
      {"chave não válida sem motivo", 403, "PERMISSION_DENIED", "", "API key not valid. Please pass a valid API key.",
       1, true, kChaveInvalida + "Confira a variável de ambiente FALATEXO_GOOGLE_API_KEY.", false},
      {"chave bloqueada para o serviço", 403, "PERMISSION_DENIED", "API_KEY_SERVICE_BLOCKED",
       "Requests to this API speech.googleapis.com method google.cloud.speech.v1.Speech.Recognize are blocked.",
       1, false, kSemPermissao, false},
      {"referenciador", 403, "PERMISSION_DENIED", "API_KEY_HTTP_REFERRER_BLOCKED",
       "Requests from referer <empty> are blocked.", 1, false, kSemPermissao, false},
      {"endereço IP", 403, "PERMISSION_DENIED", "API_KEY_IP_ADDRESS_BLOCKED",
       "The IP address 203.0.113.9 is not allowed.", 1, false, kSemPermissao, false},
      {"aplicativo Android", 403, "PERMISSION_DENIED", "API_KEY_ANDROID_APP_BLOCKED",
       "Requests from this Android client application <empty> are blocked.", 1, false, kSemPermissao, false},
      {"aplicativo iOS", 403, "PERMISSION_DENIED", "API_KEY_IOS_APP_BLOCKED",
       "Requests from this iOS client application <empty> are blocked.", 1, false, kSemPermissao, false},
      {"permissão negada sem motivo", 403, "PERMISSION_DENIED", "", "The caller does not have permission", 1,
       false, kSemPermissao, false},
      {"serviço desativado", 403, "PERMISSION_DENIED", "SERVICE_DISABLED", kServicoDesligado, 1, false,
       kDesativado, false},
      {"sem faturamento", 403, "PERMISSION_DENIED", "BILLING_DISABLED",
       "This API method requires billing to be enabled. Please enable billing on project #123456 by visiting "
       "https://console.developers.google.com/billing/enable?project=123456 then retry.",
       1, false, kFaturamento, false},
      {"cota, com motivo", 429, "RESOURCE_EXHAUSTED", "RATE_LIMIT_EXCEEDED",
       "Quota exceeded for quota metric 'Requests' and limit 'Requests per minute'.", 5, false,
       kCota + " Foram feitas 5 tentativas.", false},
      {"cota, só o status", 429, "RESOURCE_EXHAUSTED", "", "Resource has been exhausted (e.g. check quota).", 5,
       false, kCota + " Foram feitas 5 tentativas.", false},
      // A reason we do not know: Google's words, in our sentence, cut at a word.
      {"motivo desconhecido", 403, "PERMISSION_DENIED", "CONSUMER_SUSPENDED",
       "Permission denied: Consumer 'api_key:x' has been suspended.", 1, false,
       "O serviço de reconhecimento recusou o pedido (HTTP 403, PERMISSION_DENIED): Permission denied: "
       "Consumer 'api_key:x' has been suspended. Foi feita uma tentativa.",
       false},
      {"o áudio recusado", 400, "INVALID_ARGUMENT", "", "Invalid audio: the stream ends early.", 1, false,
       "O serviço de reconhecimento recusou o pedido (HTTP 400, INVALID_ARGUMENT): Invalid audio: the stream "
       "ends early. Foi feita uma tentativa.",
       true},
      {"a configuração recusada", 400, "INVALID_ARGUMENT", "", "Invalid recognition 'config': bad encoding.", 1,
       false,
       "O serviço de reconhecimento recusou o pedido (HTTP 400, INVALID_ARGUMENT): Invalid recognition "
       "'config': bad encoding. Foi feita uma tentativa.",
       false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    ServidorFala servidor;
    Configuracao cfg = configuracao(servidor);
    // 10 ms after a 429, so five quota failures run quickly.
    cfg.esperaPorCota = 10ms;
    cfg.arquivoDeAjustes = arquivo;
    cfg.chaveDoAmbiente = c.chaveDoAmbiente;
    std::vector<std::string> log;
    cfg.registra = [&](const std::string& linha) { log.push_back(linha); };
    // With a wrong key nothing is queued: the server's check of the key answers first.
    if (c.status == 0) cfg.chave = "AIzaSy-chave-que-nao-vale";
    else if (c.motivo.empty()) servidor.enfileira(RespostaFala::erro(c.status, c.estado, c.mensagem), c.vezes);
    else servidor.enfileira(RespostaFala::recusa(c.status, c.estado, c.motivo, c.mensagem), c.vezes);
    falhaDeMeioSegundo(cfg, [&](const Falha& f) {
      EXPECT_EQ(f.tipo, TipoDeFalha::ErroDoServico);
      EXPECT_EQ(std::string(f.what()), c.dito);
      EXPECT_EQ(reconhecimento::podeSerDoAudio(f), c.doAudio);
    });
    EXPECT_EQ(servidor.numeroDePedidos(), static_cast<std::size_t>(c.vezes));
    // The raw answer, once, for whoever reads the log.
    ASSERT_EQ(log.size(), 1u);
    // The refusal of a wrong key comes as HTTP 400.
    const int status = c.status == 0 ? 400 : c.status;
    EXPECT_TRUE(contem(log[0], "HTTP " + std::to_string(status) + ", " + c.estado)) << log[0];
    EXPECT_TRUE(contem(log[0], c.motivo)) << log[0];
    EXPECT_TRUE(contem(log[0], c.mensagem)) << log[0];
    EXPECT_FALSE(contem(log[0], "chave-que-nao-vale")) << log[0];
  }
}

// Google's 300-character English paragraphs never reach the user cut inside
// a word.
TEST(Reconhecimento, MensagemLongaDoServicoECortadaNoFimDeUmaPalavra) {
  ServidorFala servidor;
  std::string longa = "Something went wrong with this request";
  while (longa.size() < 400) longa += " and retry";
  servidor.enfileira(RespostaFala::erro(409, "ABORTED", longa));
  Configuracao cfg = configuracao(servidor);
  cfg.registra = [](const std::string&) {};
  falhaDeMeioSegundo(cfg, [&](const Falha& f) {
    std::string m = f.what();
    auto reticencias = m.find("…");
    ASSERT_NE(reticencias, std::string::npos) << m;
    // Cut at the end of a word, with the ellipsis right after it.
    EXPECT_TRUE(m.substr(0, reticencias).ends_with(" and retry")) << m;
    EXPECT_TRUE(m.substr(reticencias).starts_with("… Foi feita uma tentativa.")) << m;
  });
}

// A service message of a megabyte, with no space to end at or one only
// at its start: the user hears its first 300 characters, the log its
// first 2000, never an empty line.
TEST(Reconhecimento, MensagemDeUmMegabyteECortadaDentroDaPalavra) {
  struct Caso {
    const char* nome;
    std::string mensagem;
  };
  // No space at all, or one only at the start where ending at it would keep almost nothing: both
  // are cut inside the word.
  const Caso casos[] = {
      {"sem espaço", std::string(1 << 20, 'x')},
      {"um espaço no começo", "Detalhe: " + std::string(1 << 20, 'y')},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    ServidorFala servidor;
    servidor.enfileira(RespostaFala::erro(409, "ABORTED", c.mensagem));
    Configuracao cfg = configuracao(servidor);
    std::vector<std::string> log;
    cfg.registra = [&](const std::string& linha) { log.push_back(linha); };
    falhaDeMeioSegundo(cfg, [&](const Falha& f) {
      // 299 characters and the ellipsis make the 300 the user hears.
      EXPECT_EQ(std::string(f.what()), "O serviço de reconhecimento recusou o pedido (HTTP 409, ABORTED): " +
                                           c.mensagem.substr(0, 299) + "… Foi feita uma tentativa.");
    });
    ASSERT_EQ(log.size(), 1u);
    // The log keeps 1999 characters and the ellipsis, 2000 in all.
    EXPECT_EQ(log[0], "Reconhecimento: o serviço respondeu HTTP 409, ABORTED: " + c.mensagem.substr(0, 1999) + "…");
  }
}

// A certificate the client cannot trust (here a local server's own, as a
// school proxy's or a wrong clock would make Google's) is told with what
// to check; libcurl's own words go to the log beside its code.
TEST(Reconhecimento, CertificadoRecusadoDizOQueConferirEOLogGuardaOTextoDoLibcurl) {
  teste::DirTemp dir;
  ASSERT_EQ(teste::executa({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                            "-nodes", "-keyout", dir / "chave.pem", "-out", dir / "certificado.pem", "-days", "2",
                            "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}),
            0);
  httplib::SSLServer https((dir / "certificado.pem").c_str(), (dir / "chave.pem").c_str());
  ASSERT_TRUE(https.is_valid());
  std::atomic<int> atendidos{0};
  https.Post("/v1/speech:recognize", [&](const httplib::Request&, httplib::Response& r) {
    ++atendidos;
    // Should never run: the handshake must fail before any request.
    r.set_content(R"({"results":[{"alternatives":[{"transcript":"não devia chegar"}]}]})", "application/json");
  });
  // bind_to_any_port gives the port the system chose, or a non-positive value on failure.
  const int porta = https.bind_to_any_port("127.0.0.1");
  ASSERT_GT(porta, 0);
  std::thread escuta([&] { https.listen_after_bind(); });
  Configuracao cfg;
  cfg.url = "https://127.0.0.1:" + std::to_string(porta);
  cfg.chave = "chave-de-teste-9f3a";
  cfg.esperaInicial = 10ms;
  std::vector<std::string> log;
  cfg.registra = [&](const std::string& linha) { log.push_back(linha); };
  falhaDeMeioSegundo(cfg, [&](const Falha& f) {
    EXPECT_EQ(f.tipo, TipoDeFalha::ErroDeConexao);
    // The message counts one try, so a refused certificate is not retried.
    EXPECT_EQ(std::string(f.what()),
              "A conexão com o serviço de reconhecimento falhou: o certificado do servidor não pôde ser verificado. "
              "Confira se a data e a hora do computador estão certas; numa rede de escola ou de empresa, um proxy "
              "pode estar no caminho. Foi feita uma tentativa.");
  });
  // Stopped and joined before atendidos and the log are checked.
  https.stop();
  escuta.join();
  EXPECT_EQ(atendidos, 0);
  ASSERT_EQ(log.size(), 1u);
  // 60 is libcurl's code for a peer certificate it could not verify; libcurl's English stays in
  // the log only.
  EXPECT_TRUE(contem(log[0], "Reconhecimento: a troca com " + cfg.url + " falhou: libcurl 60 (")) << log[0];
  EXPECT_TRUE(contem(log[0], "SSL certificate problem")) << log[0];
}

// A word time that is no duration, or lies past its piece, is mended from
// the word's other time, its neighbours' or the piece's bounds, with one
// log line for the answer; the text is never lost for it, and without
// subtitles the times are not even read.
TEST(Reconhecimento, TempoDePalavraRuimNaoCustaOTexto) {
  using reconhecimento::Palavra;
  // um 0.1-0.4 s, dois 0.6-0.9 s, três 1.2-1.5 s, over two results, of 2 s of audio.
  struct Tempos {
    // Times are kept as JSON text so a case can put a non-string or malformed value in place.
    std::string um[2] = {R"("0.100s")", R"("0.400s")"};
    std::string dois[2] = {R"("0.600s")", R"("0.900s")"};
    std::string tres[2] = {R"("1.200s")", R"("1.500s")"};
  };
  auto resposta = [](const Tempos& t) {
    auto palavra = [](const char* texto, const std::string (&tempos)[2]) {
      return std::string(R"({"word":")") + texto + R"(","startTime":)" + tempos[0] + R"(,"endTime":)" + tempos[1] + "}";
    };
    return R"({"results":[{"alternatives":[{"transcript":"um dois","words":[)" + palavra("um", t.um) + "," +
           palavra("dois", t.dois) + R"(]}]},{"alternatives":[{"transcript":" três","words":[)" +
           palavra("três", t.tres) + R"(]}]}],"totalBilledTime":"2s"})";
  };
  struct Caso {
    const char* nome;
    std::function<void(Tempos&)> estraga;
    std::vector<Palavra> esperadas;
    int trocados;
  };
  // Times are in microseconds. A bad start takes the word's own end and a bad end its own start;
  // with both bad, the previous word's end and the next word's start; with no good time, the
  // piece's bounds, 0 to 2 s. A number instead of a string is bad too. An end within a second past
  // the audio is cut to its end without a log line.
  const Caso casos[] = {
      {"início sem o s", [](Tempos& t) { t.dois[0] = R"("1.5")"; },
       {{"um", 100000, 400000}, {"dois", 900000, 900000}, {"três", 1200000, 1500000}}, 1},
      {"início absurdo", [](Tempos& t) { t.tres[0] = R"("999999s")"; },
       {{"um", 100000, 400000}, {"dois", 600000, 900000}, {"três", 1500000, 1500000}}, 1},
      {"fim absurdo", [](Tempos& t) { t.dois[1] = R"("999999s")"; },
       {{"um", 100000, 400000}, {"dois", 600000, 600000}, {"três", 1200000, 1500000}}, 1},
      {"os dois tempos da palavra", [](Tempos& t) { t.dois[0] = R"("x")", t.dois[1] = R"("999999s")"; },
       {{"um", 100000, 400000}, {"dois", 400000, 1200000}, {"três", 1200000, 1500000}}, 2},
      {"tempo que não é texto", [](Tempos& t) { t.um[0] = "0.1"; },
       {{"um", 400000, 400000}, {"dois", 600000, 900000}, {"três", 1200000, 1500000}}, 1},
      {"nenhum tempo bom",
       [](Tempos& t) {
         for (std::string* x : {&t.um[0], &t.um[1], &t.dois[0], &t.dois[1], &t.tres[0], &t.tres[1]}) *x = R"("-1s")";
       },
       {{"um", 0, 2000000}, {"dois", 0, 2000000}, {"três", 0, 2000000}}, 6},
      // Within a second past the end: the service's rounding, kept within the audio.
      {"pouco além do fim", [](Tempos& t) { t.tres[1] = R"("2.500s")"; },
       {{"um", 100000, 400000}, {"dois", 600000, 900000}, {"três", 1200000, 2000000}}, 0},
  };
  for (const auto& c : casos) {
    for (const char* legendas : {"srt", "nao"}) {
      SCOPED_TRACE(std::string(c.nome) + ", legendas " + legendas);
      Tempos tempos;
      c.estraga(tempos);
      ServidorFala servidor;
      servidor.enfileira(RespostaFala::bruta(200, resposta(tempos)));
      Configuracao cfg = configuracao(servidor);
      // "srt" asks for subtitles and so for word times; "nao" does not.
      cfg.legendas = legendas;
      std::vector<std::string> log;
      cfg.registra = [&](const std::string& linha) { log.push_back(linha); };
      DadosDeAudio audio;
      fala(audio, 2000);
      // reconheceComPalavras returns the text and the word times.
      const Cliente::Reconhecido r = Cliente(cfg).reconheceComPalavras(audio, "pt-BR");
      EXPECT_EQ(r.texto, "um dois três");
      if (std::string(legendas) == "nao") {
        // Without subtitles, even bad times leave no log line.
        EXPECT_TRUE(r.palavras.empty());
        EXPECT_TRUE(log.empty());
        continue;
      }
      EXPECT_EQ(r.palavras, c.esperadas);
      if (c.trocados == 0) {
        EXPECT_TRUE(log.empty());
      } else {
        ASSERT_EQ(log.size(), 1u);
        // One line for the whole answer, with the count of times mended.
        EXPECT_TRUE(contem(log[0], "trouxe " + std::to_string(c.trocados) + " tempo")) << log[0];
      }
    }
  }
}

TEST(Reconhecimento, SemChaveDizOArquivoDeConfiguracaoLido) {
  Configuracao cfg;
  // With no key in the configuration, the message points to this file.
  cfg.arquivoDeAjustes = "/srv/cfg/falatexo/falatexo.conf";
  falhaDeMeioSegundo(cfg, [&](const Falha& f) {
    EXPECT_EQ(f.tipo, TipoDeFalha::ChaveAusente);
    EXPECT_EQ(std::string(f.what()),
              "Nenhuma chave de acesso ao serviço de reconhecimento foi definida. Escreva chave_google = sua "
              "chave no arquivo de configuração (/srv/cfg/falatexo/falatexo.conf), ou defina a variável de "
              "ambiente FALATEXO_GOOGLE_API_KEY.");
  });
}

// A settings file that was not read is the reason there is no key: the
// advice to write the key into it would send the user to a file the
// program never read.
TEST(Reconhecimento, SemChaveComArquivoNaoLidoDizPorQue) {
  Configuracao cfg;
  cfg.arquivoDeAjustes = "/srv/cfg/falatexo/falatexo.conf";
  // When the file was not read, its reason replaces the advice entirely.
  cfg.arquivoNaoLido = "O arquivo de configuração /srv/cfg/falatexo/falatexo.conf tem mais de 64 quilobytes e não foi lido.";
  falhaDeMeioSegundo(cfg, [&](const Falha& f) {
    EXPECT_EQ(f.tipo, TipoDeFalha::ChaveAusente);
    EXPECT_EQ(std::string(f.what()), cfg.arquivoNaoLido);
  });
}

// Which failures are the service's refusal for good (the key, its project,
// the request or the audio), as against a service that is busy, failing
// or out of reach: only the first is worth typing the key again for. A
// key typed just now, refused, has no file or variable to look in.
TEST(Reconhecimento, RecusaParaSempreSeDistingueDeServicoIndisponivel) {
  struct Caso {
    const char* nome;
    std::function<void(ServidorFala&, Configuracao&)> prepara;
    bool recusado;
    std::string dito;  // the start of what the failure says
  };
  // Bad key, disabled service and refused request are refusals for good; quota, 503 and a refused
  // connection are not.
  const Caso casos[] = {
      {"chave errada", [](auto&, auto& c) { c.chave = "AIzaSy-chave-que-nao-vale"; }, true,
       "O Google recusou a chave: ela não é válida."},
      {"serviço desativado",
       [](auto& s, auto&) { s.enfileira(RespostaFala::recusa(403, "PERMISSION_DENIED", "SERVICE_DISABLED", "off")); },
       true, "O reconhecimento de fala não está ativado"},
      {"pedido recusado", [](auto& s, auto&) { s.enfileira(RespostaFala::erro(400, "INVALID_ARGUMENT", "Bad config.")); },
       true, "O serviço de reconhecimento recusou o pedido"},
      {"cota", [](auto& s, auto&) { s.enfileira(RespostaFala::erro(429, "RESOURCE_EXHAUSTED", "Quota.")); }, false,
       "O Google recusou o pedido porque esta chave fez pedidos demais."},
      {"serviço indisponível",
       [](auto& s, auto&) { s.enfileira(RespostaFala::erro(503, "UNAVAILABLE", "Try again.")); }, false,
       "O serviço de reconhecimento não atendeu o pedido"},
      {"ninguém escutando",
       [](auto& s, auto& c) {
         s.para();
         c.url = "http://127.0.0.1:" + std::to_string(s.porta());
       },
       false, "Não foi possível conectar"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    ServidorFala servidor;
    Configuracao cfg = configuracao(servidor);
    // One try each, so none waits for a retry.
    cfg.tentativas = 1;
    // A key kept only in memory has no file or variable, so the bad-key message ends with no
    // advice.
    cfg.chaveSoNaMemoria = true;
    cfg.arquivoDeAjustes = "/srv/cfg/falatexo/falatexo.conf";
    cfg.registra = [](const std::string&) {};
    c.prepara(servidor, cfg);
    DadosDeAudio audio;
    // A second of silence, which the client still sends.
    silencio(audio, 1000);
    teste::esperaFalha(
        [&] { Cliente(cfg).reconhece(audio, "pt-BR"); },
        [&](const Falha& e) {
          EXPECT_EQ(reconhecimento::foiRecusado(e), c.recusado);
          EXPECT_TRUE(std::string(e.what()).starts_with(c.dito)) << e.what();
          if (std::string(c.nome) == "chave errada") {
            // Exactly the sentence: no advice on a file or variable follows.
            EXPECT_EQ(std::string(e.what()), c.dito);
          }
        });
  }
}

// latest_long where Google offers it, nothing where it does not; a named
// model goes as it is, and a language that refuses it is asked again at
// once without one, then never offered it again.
TEST(Reconhecimento, ModeloPorIdiomaEIdiomaSemOModeloPedidoSemEle) {
  // latest_long for these six languages, and no model field at all for pt-PT.
  const std::pair<const char*, const char*> automatico[] = {
      {"pt-BR", "latest_long"}, {"en-US", "latest_long"}, {"es-ES", "latest_long"}, {"fr-FR", "latest_long"},
      {"it-IT", "latest_long"}, {"de-DE", "latest_long"}, {"pt-PT", ""}};
  for (auto [idioma, modelo] : automatico) {
    SCOPED_TRACE(idioma);
    ServidorFala servidor;
    DadosDeAudio audio;
    fala(audio, 500);
    EXPECT_EQ(Cliente(configuracao(servidor)).reconhece(audio, idioma), "texto reconhecido");
    ASSERT_EQ(servidor.numeroDePedidos(), 1u);
    EXPECT_EQ(servidor.pedidos()[0].modelo, modelo);
    // modeloEnviado tells a missing field from an empty one.
    EXPECT_EQ(servidor.pedidos()[0].modeloEnviado, *modelo != '\0');
  }
  // A model named in the settings is sent even where not offered; "automatico" follows the table.
  for (const char* pedido : {"latest_long", "automatico"}) {
    SCOPED_TRACE(pedido);
    ServidorFala servidor;
    servidor.defineResposta([](const teste::PedidoFala& p) { return RespostaFala::texto("parte " + std::to_string(p.indice)); });
    Configuracao cfg = configuracao(servidor);
    cfg.modelo = pedido;
    std::vector<std::string> log;
    cfg.registra = [&](const std::string& linha) { log.push_back(linha); };
    Cliente cliente(cfg);
    const DadosDeAudio audio = quatroPedacos();
    // With the model, each of four pieces is refused with 400 and asked again without it: all four
    // end answered.
    EXPECT_NO_THROW(cliente.reconhece(audio, "pt-PT"));
    auto pedidos = servidor.pedidos();
    std::size_t atendidos = 0;
    for (const auto& p : pedidos) {
      EXPECT_EQ(p.statusRespondido, p.modeloEnviado ? 400 : 200) << p.indice;
      if (p.statusRespondido == 200) ++atendidos;
    }
    EXPECT_EQ(atendidos, 4u);
    if (std::string(pedido) == "automatico") {
      EXPECT_EQ(pedidos.size(), 4u);
      EXPECT_TRUE(log.empty());
    } else {
      // The four pieces left together, each with the model, and each asked once more.
      EXPECT_EQ(pedidos.size(), 8u);
      ASSERT_EQ(log.size(), 1u);
      EXPECT_TRUE(contem(log[0], "pt-PT")) << log[0];
      EXPECT_TRUE(contem(log[0], "latest_long")) << log[0];
    }
    // The next recording in that language goes without the model at once.
    EXPECT_NO_THROW(cliente.reconhece(audio, "pt-PT"));
    pedidos = servidor.pedidos();
    // The last four requests, the second recording's, carry no model, and no new log line is
    // written.
    for (std::size_t i = pedidos.size() - 4; i < pedidos.size(); ++i) EXPECT_FALSE(pedidos[i].modeloEnviado);
    EXPECT_EQ(log.size(), std::string(pedido) == "automatico" ? 0u : 1u);
    // Another language keeps its model.
    DadosDeAudio curto;
    fala(curto, 500);
    cliente.reconhece(curto, "pt-BR");
    // The same Cliente still sends the model for pt-BR; only the language that refused it loses
    // it.
    EXPECT_EQ(servidor.pedidos().back().modelo, "latest_long");
  }
}

// What Google billed is added up over the pieces that were answered; a
// piece tried again counts once, and what was billed before a failure
// stays counted.
TEST(Reconhecimento, TempoCobradoSomaAsRespostas) {
  // Billed: each answer's audio rounded up to the second, as the stand-in does.
  auto cobradoDe = [](const std::vector<teste::PedidoFala>& pedidos) {
    long long ms = 0;
    for (const auto& p : pedidos) {
      if (p.statusRespondido != 200) continue;
      // Duration rounded up to a millisecond, then billing rounded up to a whole second: 804001
      // frames at 16 kHz is 50250.0625 ms, 50251 ms, billed 51000.
      long long duracao = (p.quadros * 1000 + p.taxa - 1) / p.taxa;
      ms += (duracao + 999) / 1000 * 1000;
    }
    return ms;
  };
  const DadosDeAudio audio = quatroPedacos();
  {
    SCOPED_TRACE("com novas tentativas");
    ServidorFala servidor;
    int falhas = 0;
    servidor.defineResposta([&](const teste::PedidoFala& p) {
      // Only the first two matching requests fail: the first tries of pieces 0 and 2; their
      // retries succeed.
      if (p.indice < 4 && p.indice % 2 == 0 && falhas++ < 2)
        return RespostaFala::erro(503, "UNAVAILABLE", "Try again.");
      return RespostaFala::texto("ok");
    });
    reconhecimento::Cobranca cobranca;
    cobranca.tempo = 7s;  // what came before is kept
    Cliente(configuracao(servidor)).reconhece(audio, "pt-BR", {}, &cobranca);
    auto pedidos = servidor.pedidos();
    // Four pieces plus two retries.
    ASSERT_EQ(pedidos.size(), 6u);
    EXPECT_TRUE(cobranca.informada);
    EXPECT_EQ(cobranca.tempo.count(), 7000 + cobradoDe(pedidos));
    // The four pieces hold 200 s of audio and billing rounds up, so at least 207 s in all.
    EXPECT_GE(cobranca.tempo, 7s + 200s);
  }
  {
    SCOPED_TRACE("falha no último pedaço");
    ServidorFala servidor;
    servidor.defineResposta([](const teste::PedidoFala& p) {
      // Three pieces bill 15 s each; the last is refused as audio and the call throws.
      return p.indice == 3 ? RespostaFala::erro(400, "INVALID_ARGUMENT", "Invalid audio.")
                           : RespostaFala::texto("ok").comCobranca(15s);
    });
    Configuracao cfg = configuracao(servidor);
    cfg.registra = [](const std::string&) {};
    reconhecimento::Cobranca cobranca;
    EXPECT_THROW(Cliente(cfg).reconhece(audio, "pt-BR", {}, &cobranca), reconhecimento::AudioRecusado);
    EXPECT_TRUE(cobranca.informada);
    // Billing from the answered pieces stays counted after the failure.
    EXPECT_EQ(cobranca.tempo, 45s);
  }
  {
    SCOPED_TRACE("cancelado esperando o último pedaço");
    ServidorFala servidor;
    servidor.defineResposta([](const teste::PedidoFala& p) {
      return p.indice == 3 ? RespostaFala::trava() : RespostaFala::texto("ok").comCobranca(15s);
    });
    reconhecimento::Cobranca cobranca;
    auto respondidos = [&] {
      auto pedidos = servidor.pedidos();
      return std::count_if(pedidos.begin(), pedidos.end(), [](const auto& p) { return p.entregue; });
    };
    teste::esperaFalha(
        [&] {
          Cliente(configuracao(servidor))
              .reconhece(audio, "pt-BR", [&] { return respondidos() < 3 || cobranca.tempo < 45s; }, &cobranca);
        },
        [&](const Falha& f) {
          EXPECT_EQ(f.tipo, TipoDeFalha::Cancelado);
        });
    EXPECT_EQ(cobranca.tempo, 45s);
  }
  {
    SCOPED_TRACE("respostas sem o tempo cobrado");
    ServidorFala servidor;
    servidor.defineResposta([](const teste::PedidoFala&) {
      return RespostaFala::bruta(200, R"({"results":[{"alternatives":[{"transcript":"ok"}]}]})");
    });
    reconhecimento::Cobranca cobranca;
    Cliente(configuracao(servidor)).reconhece(audio, "pt-BR", {}, &cobranca);
    EXPECT_FALSE(cobranca.informada);
    // Answers without a billed time leave the total at zero and informada false.
    EXPECT_EQ(cobranca.tempo, 0s);
  }
}

// The phrase file: comments, blank lines and a BOM are not phrases; a phrase
// over Google's 100 characters, or past its 5000 phrases or 100000
// characters, is left out with a line naming it.
TEST(Frases, ArquivoDeFrasesDentroDosLimitesDoGoogle) {
  const std::string longa(101, 'x');
  // 100 characters in 102 bytes: the limit is in characters.
  const std::string cem = std::string(98, 'y') + "çã";  // 100 characters, 102 bytes
  std::vector<std::string> avisos;
  auto lidas = frases::interpreta("\xEF\xBB\xBF" "capitanias hereditárias\n"
                                  "# nomes da turma\n"
                                  "\n"
                                  "   \t\n"
                                  "  professora Albuquerque  \r\n" +
                                      longa + "\n" + cem + "\n" + "ruim \xff\n" + "Tordesilhas",
                                  "/c/frases.txt", avisos);
  EXPECT_EQ(lidas, (std::vector<std::string>{"capitanias hereditárias", "professora Albuquerque", cem,
                                             "Tordesilhas"}));
  ASSERT_EQ(avisos.size(), 2u);
  EXPECT_TRUE(contem(avisos[0], "/c/frases.txt, linha 6")) << avisos[0];
  EXPECT_TRUE(contem(avisos[0], "101 caracteres")) << avisos[0];
  EXPECT_TRUE(contem(avisos[1], "linha 8")) << avisos[1];

  struct Caso {
    std::size_t linhas, tamanho, aceitas;
  };
  // 5001 one-character lines stop at 5000 phrases; 1100 lines of 100 stop at 1000, 100000
  // characters; 5000 lines of 20 fill both limits exactly and all are kept.
  for (const Caso c : {Caso{5001, 1, 5000}, Caso{1100, 100, 1000}, Caso{5000, 20, 5000}}) {
    SCOPED_TRACE(c.linhas);
    std::string conteudo;
    for (std::size_t i = 0; i < c.linhas; ++i) conteudo += std::string(c.tamanho, 'a') + "\n";
    avisos.clear();
    EXPECT_EQ(frases::interpreta(conteudo, "f", avisos).size(), c.aceitas);
    if (c.aceitas == c.linhas) {
      EXPECT_TRUE(avisos.empty());
    } else {
      ASSERT_EQ(avisos.size(), 1u);
      // The warning names the first line left out.
      EXPECT_TRUE(contem(avisos[0], "linha " + std::to_string(c.aceitas + 1) + ":")) << avisos[0];
    }
  }
}

TEST(Frases, ArquivoGrandeOuEstranhoNaoELido) {
  teste::DirTemp dir;
  std::vector<std::string> avisos;
  // A missing file gives no phrases and no warning.
  EXPECT_TRUE(frases::le(dir / "nao-existe.txt", avisos).empty());
  EXPECT_TRUE(avisos.empty());

  std::string linhas;
  while (linhas.size() < 64 * 1024) linhas += "Pero Vaz de Caminha\n";
  // Exactly 64 KiB, cut mid-line: this size is still read.
  linhas.resize(64 * 1024);
  teste::escreveArquivo(dir / "cheio.txt", linhas);
  EXPECT_FALSE(frases::le(dir / "cheio.txt", avisos).empty());
  EXPECT_TRUE(avisos.empty());

  // One byte over 64 KiB: nothing is read and one warning names the file and the limit.
  teste::escreveArquivo(dir / "grande.txt", linhas + "x");
  EXPECT_TRUE(frases::le(dir / "grande.txt", avisos).empty());
  ASSERT_EQ(avisos.size(), 1u);
  EXPECT_TRUE(contem(avisos[0], dir / "grande.txt")) << avisos[0];
  EXPECT_TRUE(contem(avisos[0], "64 KiB")) << avisos[0];

  // A FIFO would block a plain open: it is refused at once.
  ASSERT_EQ(mkfifo((dir / "fifo.txt").c_str(), 0600), 0);
  avisos.clear();
  EXPECT_TRUE(frases::le(dir / "fifo.txt", avisos).empty());
  EXPECT_EQ(avisos.size(), 1u);
}

// The phrases of the file named in the settings go with every request; no
// file, no field.
TEST(Frases, VaoEmCadaPedidoComoSpeechContexts) {
  teste::DirTemp dir;
  teste::escreveArquivo(dir / "frases.txt", "# aula de história\ncapitanias hereditárias\nTordesilhas\n");
  for (bool comArquivo : {true, false}) {
    SCOPED_TRACE(comArquivo);
    ServidorFala servidor;
    configuracao::Ajustes ajustes;
    ajustes.enderecoGoogle = servidor.url();
    ajustes.chaveGoogle = servidor.chave();
    // outro.txt does not exist, so no phrases go.
    ajustes.frases = dir / (comArquivo ? "frases.txt" : "outro.txt");
    Configuracao cfg = falatexo::configuracaoDe(ajustes);
    Cliente(cfg).reconhece(quatroPedacos(), "pt-BR");
    ASSERT_EQ(servidor.numeroDePedidos(), 4u);
    for (const auto& p : servidor.pedidos()) {
      EXPECT_EQ(p.statusRespondido, 200);
      const std::vector<std::string> esperadas =
          comArquivo ? std::vector<std::string>{"capitanias hereditárias", "Tordesilhas"} : std::vector<std::string>{};
      EXPECT_EQ(p.frases, esperadas);
    }
  }
}

// The stand-in answers as Google does, so the client is tried against what
// it will meet.
TEST(ServidorFala, RespondeComoOServico) {
  ServidorFala servidor;
  servidor.defineTexto("Bom dia. Hoje é segunda. Vamos começar");
  httplib::Client cliente(servidor.url());
  // 56000 samples: 3.5 s at 16 kHz.
  std::vector<int16_t> amostras(16000 * 3 + 8000, 300);  // 3.5 s
  auto envia = [&](const std::string& chave, const std::string& idioma, const char* modelo) {
    nlohmann::json config = {{"encoding", "FLAC"}, {"sampleRateHertz", 16000}, {"languageCode", idioma}};
    if (modelo) config["model"] = modelo;
    nlohmann::json corpo = {
        {"config", config},
        {"audio", {{"content", base64::codifica(flac::codifica(amostras.data(), amostras.size(), 16000))}}}};
    return cliente.Post("/v1/speech:recognize", {{"X-Goog-Api-Key", chave}}, corpo.dump(), "application/json");
  };
  auto r = envia(servidor.chave(), "pt-BR", "latest_long");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  auto j = nlohmann::json::parse(r->body);
  // The text is split at sentence ends into three results, each after the first starting with a
  // space.
  ASSERT_EQ(j["results"].size(), 3u);
  EXPECT_EQ(j["results"][0]["alternatives"][0]["transcript"], "Bom dia.");
  EXPECT_EQ(j["results"][2]["alternatives"][0]["transcript"], " Vamos começar");
  // The last result ends at the audio's length, 3.5 s, while billing rounds up to 4 s.
  EXPECT_EQ(j["results"][2]["resultEndTime"], "3.500s");
  EXPECT_EQ(j["totalBilledTime"], "4s");
  EXPECT_TRUE(j["requestId"].is_string());

  r = envia("chave-errada", "pt-BR", nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  j = nlohmann::json::parse(r->body)["error"];
  EXPECT_EQ(j["status"], "INVALID_ARGUMENT");
  EXPECT_EQ(j["details"][0]["@type"], "type.googleapis.com/google.rpc.ErrorInfo");
  // A wrong key gives 400 with an ErrorInfo reason of API_KEY_INVALID.
  EXPECT_EQ(j["details"][0]["reason"], "API_KEY_INVALID");

  // pt-PT with latest_long is refused, as ModeloPorIdiomaEIdiomaSemOModeloPedidoSemEle expects of
  // the client.
  r = envia(servidor.chave(), "pt-PT", "latest_long");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(nlohmann::json::parse(r->body)["error"]["message"],
            "Invalid recognition 'config': The requested model is currently not supported for language : pt-PT.");
}

}  // namespace
