#include "reconhecimento/reconhecimento.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "reconhecimento/base64.h"
#include "reconhecimento/corte_silencio.h"
#include "reconhecimento/flac.h"
#include "reconhecimento/nivel_envio.h"
#include "support/servidor_fala.h"

namespace {

using reconhecimento::Cliente;
using reconhecimento::Configuracao;
using reconhecimento::DadosDeAudio;
using teste::RespostaFala;
using teste::ServidorFala;

constexpr int kTaxa = DadosDeAudio::kTaxa;

// Appends `ms` of a tone whose loudness wavers like speech, or of silence.
void fala(DadosDeAudio& a, long ms, double amplitude = 8000) {
  long n = ms * kTaxa / 1000;
  for (long i = 0; i < n; ++i) {
    double t = static_cast<double>(a.amostras.size()) / kTaxa;
    double envelope = 0.6 + 0.4 * std::sin(2 * M_PI * 3 * t);
    a.amostras.push_back(static_cast<int16_t>(amplitude * envelope * std::sin(2 * M_PI * 220 * t)));
  }
}
// What the service should receive of a stretch of the recording.
std::vector<short> preparado(const std::vector<int16_t>& a, std::size_t inicio, std::size_t n) {
  std::vector<int16_t> pedaco(a.begin() + static_cast<long>(inicio),
                              a.begin() + static_cast<long>(std::min(a.size(), inicio + n)));
  nivel_envio::prepara(pedaco);
  return std::vector<short>(pedaco.begin(), pedaco.end());
}

void silencio(DadosDeAudio& a, long ms) { a.amostras.insert(a.amostras.end(), ms * kTaxa / 1000, 0); }

Configuracao configuracao(const ServidorFala& s) {
  Configuracao c;
  c.url = s.url();
  c.chave = s.chave();
  c.esperaInicialMs = 10;
  return c;
}

std::string arquivoTemporario(const std::string& nome) {
  return (std::filesystem::temp_directory_path() /
          ("falatexo-" + std::to_string(getpid()) + "-" + nome))
      .string();
}

TEST(Reconhecimento, EnviaAChaveOIdiomaEOAudioEmFlac) {
  ServidorFala servidor;
  servidor.defineResposta([](const teste::PedidoFala&) {
    return RespostaFala::bruta(
        200, R"({"results":[{"alternatives":[{"transcript":"  bom dia ","confidence":0.9},)"
             R"({"transcript":"outra coisa"}]},{"alternatives":[{"transcript":"tudo bem\n"}]}]})");
  });
  DadosDeAudio audio;
  fala(audio, 2000);
  silencio(audio, 300);
  fala(audio, 1234);

  std::string texto = Cliente(configuracao(servidor)).reconhece(audio, "en-US");

  EXPECT_EQ(texto, "bom dia tudo bem");
  auto pedidos = servidor.pedidos();
  ASSERT_EQ(pedidos.size(), 1u);
  const auto& p = pedidos[0];
  EXPECT_EQ(p.statusRespondido, 200);
  EXPECT_EQ(p.chave, servidor.chave());
  EXPECT_FALSE(p.chaveNaUrl);
  EXPECT_EQ(p.contentType, "application/json; charset=utf-8");
  EXPECT_EQ(p.codificacao, "FLAC");
  EXPECT_EQ(p.taxaPedida, 16000);
  EXPECT_EQ(p.idioma, "en-US");
  EXPECT_TRUE(p.flac);
  EXPECT_EQ(p.taxa, 16000);
  EXPECT_EQ(p.canais, 1);
  EXPECT_EQ(p.bitsPorAmostra, 16);
  EXPECT_EQ(p.duracaoMs, 3534);
  EXPECT_EQ(p.amostras, preparado(audio.amostras, 0, audio.amostras.size()));
}

TEST(Reconhecimento, GravacaoLongaVaiEmPedacosCortadosNaPausa) {
  ServidorFala servidor;
  servidor.defineResposta([](const teste::PedidoFala& p) {
    return RespostaFala::texto(" parte " + std::to_string(p.indice) + " ");
  });
  // 150 s of speech with one pause at 48.0-48.6 s, inside the 10 s before
  // the first piece's 55 s limit.
  DadosDeAudio audio;
  fala(audio, 48000);
  silencio(audio, 600);
  fala(audio, 150000 - 48600);
  ASSERT_EQ(audio.amostras.size(), 150u * kTaxa);

  std::string texto = Cliente(configuracao(servidor)).reconhece(audio, "pt-BR");

  auto pedidos = servidor.pedidos();
  ASSERT_GE(pedidos.size(), 3u);
  std::string esperado;
  std::size_t inicio = 0;
  for (const auto& p : pedidos) {
    EXPECT_EQ(p.statusRespondido, 200);
    EXPECT_LE(p.duracaoMs, 55000);
    EXPECT_EQ(p.idioma, "pt-BR");
    // Each piece is the recording's next stretch, shaped for sending.
    EXPECT_EQ(p.amostras, preparado(audio.amostras, inicio, p.amostras.size()));
    inicio += p.amostras.size();
    esperado += (esperado.empty() ? "" : " ") + ("parte " + std::to_string(p.indice));
  }
  EXPECT_EQ(texto, esperado);
  EXPECT_EQ(inicio, audio.amostras.size());
  // The first cut is in the pause, with 50 ms of silence on either side.
  auto corte = static_cast<std::size_t>(pedidos[0].quadros);
  ASSERT_GE(corte, 48000u * kTaxa / 1000);
  ASSERT_LE(corte, 48600u * kTaxa / 1000);
  for (std::size_t i = corte - 800; i < corte + 800; ++i) ASSERT_EQ(audio.amostras[i], 0) << i;
}

TEST(Reconhecimento, PedacoSemFalaNaoAtrapalhaOsOutros) {
  ServidorFala servidor;
  servidor.defineResposta([](const teste::PedidoFala& p) {
    return p.indice == 1 ? RespostaFala::vazia() : RespostaFala::texto("parte " + std::to_string(p.indice));
  });
  DadosDeAudio audio;
  fala(audio, 150000);

  EXPECT_EQ(Cliente(configuracao(servidor)).reconhece(audio, "pt-BR"), "parte 0 parte 2");
  EXPECT_EQ(servidor.numeroDePedidos(), 3u);
}

TEST(Reconhecimento, AteCinquentaECincoSegundosVaiNumPedidoSo) {
  ServidorFala servidor;
  DadosDeAudio audio;
  fala(audio, 55000);
  Cliente(configuracao(servidor)).reconhece(audio, "de-DE");
  ASSERT_EQ(servidor.numeroDePedidos(), 1u);
  EXPECT_EQ(servidor.pedidos()[0].quadros, 55LL * kTaxa);
}

TEST(CorteSilencio, LimitesDosPedacos) {
  const auto regra = corte_silencio::regraPara(kTaxa);
  const std::size_t s = kTaxa;
  struct Caso {
    const char* nome;
    std::size_t n;
    std::vector<std::size_t> pausas;  // starts of 1 s silences
    std::function<bool(const std::vector<std::size_t>&)> confere;
  };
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
    fala(audio, static_cast<long>(c.n * 1000 / s));
    audio.amostras.resize(c.n, 1000);
    for (auto p : c.pausas) std::fill_n(audio.amostras.begin() + p, s, 0);
    auto l = corte_silencio::limites(audio.amostras.data(), audio.amostras.size(), regra);
    std::string mostra;
    for (auto x : l) mostra += std::to_string(x) + " ";
    EXPECT_TRUE(c.confere(l)) << c.nome << ": " << mostra;
    for (std::size_t i = 1; i < l.size(); ++i)
      EXPECT_LE(l[i] - l[i - 1], regra.maximo) << c.nome;
  }
}

TEST(Reconhecimento, ServicoOcupadoEConexaoCaidaSaoTentadosDeNovo) {
  struct Caso {
    const char* nome;
    RespostaFala falha;
    int vezes;
  };
  const Caso casos[] = {
      {"um 503", RespostaFala::erro(503, "UNAVAILABLE", "The service is currently unavailable."), 1},
      {"três 503", RespostaFala::erro(503, "UNAVAILABLE", "The service is currently unavailable."), 3},
      {"429", RespostaFala::erro(429, "RESOURCE_EXHAUSTED", "Quota exceeded."), 1},
      {"500", RespostaFala::erro(500, "INTERNAL", "Internal error encountered."), 2},
      {"conexão caída", RespostaFala::derruba(), 3},
  };
  for (const auto& c : casos) {
    ServidorFala servidor;
    servidor.enfileira(c.falha, c.vezes);
    servidor.defineTexto("enfim");
    DadosDeAudio audio;
    fala(audio, 1000);
    std::string texto;
    ASSERT_NO_THROW(texto = Cliente(configuracao(servidor)).reconhece(audio, "pt-BR")) << c.nome;
    EXPECT_EQ(texto, "enfim") << c.nome;
    EXPECT_EQ(servidor.numeroDePedidos(), static_cast<std::size_t>(c.vezes) + 1) << c.nome;
  }
}

struct CasoDeFalha {
  const char* nome;
  std::function<void(ServidorFala&, Configuracao&, std::string& idioma)> prepara;
  std::string tipo;
  std::vector<std::string> naMensagem;
  std::size_t pedidos;
};

TEST(Reconhecimento, FalhasDizemOQueFalhou) {
  const CasoDeFalha casos[] = {
      {"sem chave", [](auto&, auto& c, auto&) { c.chave.clear(); }, "ChaveAusente",
       {"FALATEXO_GOOGLE_API_KEY"}, 0},
      {"403 com o corpo de erro do serviço",
       [](auto& s, auto&, auto&) {
         s.enfileira(RespostaFala::erro(403, "PERMISSION_DENIED",
                                        "Cloud Speech-to-Text API has not been used in project 123."));
       },
       "ErroDoServico", {"PERMISSION_DENIED", "has not been used in project 123."}, 1},
      {"chave errada", [](auto&, auto& c, auto&) { c.chave = "outra-chave"; }, "ErroDoServico",
       {"PERMISSION_DENIED", "API key not valid"}, 1},
      {"idioma que o serviço não conhece", [](auto&, auto&, auto& i) { i = "xx-YY"; }, "ErroDoServico",
       {"INVALID_ARGUMENT", "bad language code"}, 1},
      {"nada reconhecido", [](auto& s, auto&, auto&) { s.enfileira(RespostaFala::vazia()); },
       "NadaReconhecido", {}, 1},
      {"resultados sem texto",
       [](auto& s, auto&, auto&) {
         s.enfileira(RespostaFala::bruta(200, R"({"results":[{"alternatives":[{"transcript":"  "}]}]})"));
       },
       "NadaReconhecido", {}, 1},
      {"resposta ilegível", [](auto& s, auto&, auto&) { s.enfileira(RespostaFala::bruta(200, "<html>")); },
       "RespostaInvalida", {}, 1},
      {"erro sem corpo do serviço", [](auto& s, auto&, auto&) { s.enfileira(RespostaFala::bruta(502, "bad")); },
       "ErroDoServico", {"502"}, 1},
      {"503 que não passa",
       [](auto& s, auto&, auto&) { s.enfileira(RespostaFala::erro(503, "UNAVAILABLE", "Try again."), 4); },
       "ErroDoServico", {"UNAVAILABLE", "Try again."}, 4},
      {"conexão que sempre cai", [](auto& s, auto&, auto&) { s.enfileira(RespostaFala::derruba(), 4); },
       "ErroDeConexao", {}, 4},
      {"nenhuma nova tentativa permitida",
       [](auto& s, auto& c, auto&) {
         c.novasTentativas = 0;
         s.enfileira(RespostaFala::erro(503, "UNAVAILABLE", "Try again."));
       },
       "ErroDoServico", {"UNAVAILABLE"}, 1},
      {"serviço que devolve a chave na mensagem",
       [](auto& s, auto&, auto&) {
         s.enfileira(RespostaFala::erro(400, "INVALID_ARGUMENT", "Bad key " + s.chave() + " given."));
       },
       "ErroDoServico", {"INVALID_ARGUMENT", "Bad key"}, 1},
      {"servidor que nunca responde",
       [](auto& s, auto& c, auto&) {
         c.segundosSemDados = 1;
         s.enfileira(RespostaFala::trava());
       },
       "TempoEsgotado", {}, 1},
      {"ninguém escutando na porta", [](auto& s, auto&, auto&) { s.para(); }, "ErroDeConexao",
       {"Não foi possível conectar"}, 0},
  };
  for (const auto& c : casos) {
    ServidorFala servidor;
    Configuracao cfg = configuracao(servidor);
    std::string idioma = "pt-BR";
    c.prepara(servidor, cfg, idioma);
    DadosDeAudio audio;
    fala(audio, 700);
    try {
      Cliente(cfg).reconhece(audio, idioma);
      ADD_FAILURE() << c.nome << ": no failure";
    } catch (const Falha& f) {
      EXPECT_EQ(f.tipo, c.tipo) << c.nome << ": " << f.what();
      for (const auto& trecho : c.naMensagem)
        EXPECT_NE(std::string(f.what()).find(trecho), std::string::npos) << c.nome << ": " << f.what();
      EXPECT_EQ(std::string(f.what()).find(servidor.chave()), std::string::npos) << c.nome;
      EXPECT_FALSE(std::string(f.what()).empty()) << c.nome;
    }
    EXPECT_EQ(servidor.numeroDePedidos(), c.pedidos) << c.nome;
    for (const auto& p : servidor.pedidos()) EXPECT_FALSE(p.chaveNaUrl) << c.nome;
  }
}

TEST(Reconhecimento, EnderecoEChaveVemDosAjustes) {
  ServidorFala servidor;
  configuracao::Ajustes ajustes;
  ajustes.enderecoGoogle = servidor.url() + "/";
  ajustes.chaveGoogle = servidor.chave();
  Configuracao cfg = reconhecimento::configuracaoDe(ajustes);
  servidor.defineTexto("olá");
  DadosDeAudio audio;
  fala(audio, 500);
  EXPECT_EQ(Cliente(cfg).reconhece(audio, "it-IT"), "olá");
  EXPECT_EQ(servidor.pedidos().at(0).chave, servidor.chave());

  Configuracao padrao = reconhecimento::configuracaoDe(configuracao::Ajustes{});
  EXPECT_EQ(padrao.url, "https://speech.googleapis.com");
  EXPECT_TRUE(padrao.chave.empty());
}

// A 44.1 kHz stereo WAV: a tone on the left, silence on the right.
void escreveWav(const std::string& caminho, int taxa, int canais, long quadros, int formato) {
  SF_INFO info{};
  info.samplerate = taxa;
  info.channels = canais;
  info.format = formato;
  SNDFILE* f = sf_open(caminho.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  std::vector<short> dados(static_cast<std::size_t>(quadros * canais), 0);
  for (long i = 0; i < quadros; ++i)
    dados[static_cast<std::size_t>(i * canais)] =
        static_cast<short>(16000 * std::sin(2 * M_PI * 440.0 * i / taxa));
  ASSERT_EQ(sf_writef_short(f, dados.data(), quadros), quadros);
  sf_close(f);
}

TEST(Grava, WavEstereoVira16kHzMonoComAMesmaDuracao) {
  std::string wav = arquivoTemporario("estereo.wav");
  escreveWav(wav, 44100, 2, 110250, SF_FORMAT_WAV | SF_FORMAT_PCM_16);  // 2.5 s
  DadosDeAudio a = Cliente(Configuracao{}).grava(wav);
  std::filesystem::remove(wav);

  EXPECT_NEAR(static_cast<double>(a.amostras.size()), 40000.0, 1.0);
  // Down-mixed: half the left channel's tone, away from the edges.
  double soma = 0;
  for (std::size_t i = 4000; i < 36000; ++i) soma += static_cast<double>(a.amostras[i]) * a.amostras[i];
  double rms = std::sqrt(soma / 32000);
  EXPECT_NEAR(rms, 8000 / std::sqrt(2.0), 8000 / std::sqrt(2.0) * 0.02);
}

// The recording is read by its content: a FLAC is read whatever its name,
// and what holds no audio is refused with its path.
TEST(Grava, LePeloConteudoERecusaOQueNaoEAudio) {
  std::string flac = arquivoTemporario("audio.wav");
  escreveWav(flac, 16000, 1, 16000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  EXPECT_EQ(Cliente(Configuracao{}).grava(flac).amostras.size(), 16000u);
  std::string texto = arquivoTemporario("texto.wav");
  { FILE* f = std::fopen(texto.c_str(), "w"); std::fputs("não sou áudio", f); std::fclose(f); }
  for (const std::string& caminho : {texto, arquivoTemporario("nao-existe.wav")}) {
    try {
      Cliente(Configuracao{}).grava(caminho);
      ADD_FAILURE() << caminho << " was read";
    } catch (const Falha& f) {
      EXPECT_EQ(f.tipo, "ErroDeAudio") << caminho;
      EXPECT_NE(std::string(f.what()).find(caminho), std::string::npos) << f.what();
    }
  }
  std::filesystem::remove(flac);
  std::filesystem::remove(texto);
}

}  // namespace

namespace {

// The fake service itself must turn long audio away as the real one does,
// since other tests rely on it to catch pieces that are too long.
TEST(ServidorFala, RecusaMaisDeUmMinutoDeAudio) {
  ServidorFala servidor;
  httplib::Client cliente(servidor.url());
  const struct {
    long long quadros;
    int status;
  } casos[] = {{60LL * kTaxa, 200}, {60LL * kTaxa + 1, 400}};
  for (const auto& c : casos) {
    std::vector<int16_t> amostras(static_cast<std::size_t>(c.quadros), 300);
    nlohmann::json corpo = {
        {"config", {{"encoding", "FLAC"}, {"sampleRateHertz", 16000}, {"languageCode", "fr-FR"}}},
        {"audio", {{"content", base64::codifica(flac::codifica(amostras.data(), amostras.size(), kTaxa))}}}};
    httplib::Headers cabecalhos = {{"X-Goog-Api-Key", servidor.chave()}};
    auto r = cliente.Post("/v1/speech:recognize", cabecalhos, corpo.dump(), "application/json");
    ASSERT_TRUE(r) << c.quadros;
    EXPECT_EQ(r->status, c.status) << c.quadros;
    if (c.status == 400) {
      EXPECT_EQ(nlohmann::json::parse(r->body)["error"]["message"],
                "Sync input too long. For audio longer than 1 min use LongRunningRecognize with a "
                "'uri' parameter.");
    }
  }
  EXPECT_EQ(servidor.pedidos().at(1).duracaoMs, 60000);
}

}  // namespace
