// Subtitles beside the transcript: cues from the words' times, their two
// formats, and the file written part by part with the real audio toolkit,
// the real client and a local stand-in for the service that places each
// word on a sound of the recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>

#include "converter/ajustes_do_servico.h"
#include "saida/legendas.h"
#include "converter/preparacao.h"
#include "converter/transcricao.h"
#include "support/ambiente.h"
#include "support/console_gravado.h"
#include "support/falha_esperada.h"
#include "support/fixtures.h"
#include "support/registros.h"
#include "support/servidor_fala.h"

using comum::Falha;
using comum::TipoDeFalha;

namespace {

using legendas::Deixa;
using legendas::Formato;
using pedido::Pedido;
using preparacao::preparaAudio;
using reconhecimento::Palavra;
using teste::RespostaFala;
using transcricao::transcreve;

Palavra p(const std::string& texto, double de, double ate) {
  return Palavra{texto, static_cast<long long>(de * 1e6 + 0.5), static_cast<long long>(ate * 1e6 + 0.5)};
}

TEST(Legendas, DeixasDasPalavras) {
  const std::string longa = "pneumoultramicroscopicossilicovulcanoconiótico";  // 46 characters
  std::vector<Palavra> frase;  // 20 words of 7 letters: 5 to a line, 10 to a cue
  for (int i = 0; i < 20; ++i) frase.push_back(p("palavra", i * 0.3, i * 0.3 + 0.25));
  std::vector<Palavra> lentas;  // a second each, 0.2 s apart: 7 s reached on the sixth
  for (int i = 0; i < 7; ++i) lentas.push_back(p("a", i * 1.2, i * 1.2 + 1.0));
  struct Caso {
    const char* nome;
    std::vector<Palavra> palavras;
    long long naoAntesDe;
    std::vector<Deixa> deixas;
  };
  const std::string cinco = "palavra palavra palavra palavra palavra";
  const std::vector<Caso> casos = {
      {"uma frase curta", {p("olá", 0.1, 0.5), p("mundo", 0.6, 1.0)}, 0, {{100, 1000, {"olá mundo"}}}},
      {"pausa de mais de 1 s", {p("antes", 0, 0.5), p("depois", 1.6, 2.0)}, 0,
       {{0, 500, {"antes"}}, {1600, 2000, {"depois"}}}},
      {"pausa de 1 s exato", {p("antes", 0, 0.5), p("depois", 1.5, 2.0)}, 0, {{0, 2000, {"antes depois"}}}},
      {"fim de frase",
       {p("Bom", 0, 0.3), p("dia.", 0.4, 0.8), p("Tudo", 0.9, 1.2), p("bem?", 1.3, 1.6), p("Sim!", 1.7, 2.0),
        p("«Claro.»", 2.1, 2.5), p("Vamos", 2.6, 2.9)},
       0,
       {{0, 800, {"Bom dia."}}, {900, 1600, {"Tudo bem?"}}, {1700, 2000, {"Sim!"}}, {2100, 2500, {"«Claro.»"}},
        {2600, 2900, {"Vamos"}}}},
      {"frase longa em duas linhas por deixa", frase, 0,
       {{0, 2950, {cinco, cinco}}, {3000, 5950, {cinco, cinco}}}},
      {"no máximo 7 s na tela", lentas, 0, {{0, 7000, {"a a a a a a"}}, {7200, 8200, {"a"}}}},
      {"uma palavra longa sozinha",
       {p("o", 0, 0.2), p(longa, 0.3, 2.0), p("fim", 2.1, 2.4)}, 0,
       {{0, 200, {"o"}}, {300, 2000, {longa}}, {2100, 2400, {"fim"}}}},
      {"uma palavra de mais de 7 s", {p("ééé", 0, 9.0), p("ok", 9.1, 9.5)}, 0,
       {{0, 9000, {"ééé"}}, {9100, 9500, {"ok"}}}},
      {"controles caem, palavra vazia some, seta não vira tempo",
       {p("a\x1b[1m", 0, 0.2), p("\x07", 0.3, 0.4), p("-->b", 0.5, 0.6)}, 0, {{0, 600, {"a[1m ->b"}}}},
      {"nunca antes do fim da anterior", {p("x", 0.3, 0.8), p("y", 5.0, 5.0)}, 500,
       {{500, 800, {"x"}}, {5000, 5001, {"y"}}}},
      {"sem palavras", {}, 0, {}},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    EXPECT_EQ(legendas::monta(caso.palavras, caso.naoAntesDe), caso.deixas);
  }
}

TEST(Legendas, FormatosSrtEVtt) {
  const std::vector<Deixa> deixas = {{2000, 3400, {"som1 som2"}}, {3723004, 3725000, {"<b> & c", "segunda"}}};
  EXPECT_EQ(legendas::cabecalho(Formato::Srt) + legendas::formata(deixas, Formato::Srt, 7),
            "7\n00:00:02,000 --> 00:00:03,400\nsom1 som2\n\n"
            "8\n01:02:03,004 --> 01:02:05,000\n<b> & c\nsegunda\n\n");
  const std::string vtt = legendas::cabecalho(Formato::Vtt) + legendas::formata(deixas, Formato::Vtt);
  EXPECT_EQ(vtt,
            "WEBVTT\n\n"
            "00:00:02.000 --> 00:00:03.400\nsom1 som2\n\n"
            "01:02:03.004 --> 01:02:05.000\n&lt;b&gt; &amp; c\nsegunda\n\n");
  // What a resumed file holds is read back from its bytes.
  const legendas::Conteudo c = legendas::conteudoDe(vtt);
  EXPECT_EQ(c.deixas, 2);
  EXPECT_EQ(c.fimMs, 3725000);
  EXPECT_EQ(legendas::conteudoDe("").deixas, 0);
}

// Sounds of 0.4 s, a square wave whose height names the word the stand-in
// hears in it, on silence.
struct Tom {
  double inicio;
  int altura;  // in thousands
};

void criaGravacaoDeSons(const std::string& caminho, double segundos, const std::vector<Tom>& sons) {
  std::vector<short> amostras(static_cast<std::size_t>(segundos * 16000), 0);
  for (const Tom& s : sons) {
    const std::size_t de = static_cast<std::size_t>(s.inicio * 16000 + 0.5);
    for (std::size_t i = 0; i < 6400; ++i)
      amostras[de + i] = static_cast<short>((i / 16) % 2 ? s.altura * 1000 : -s.altura * 1000);
  }
  teste::escreveWav(caminho, amostras);
}

reconhecimento::Cliente clienteDe(const teste::ServidorFala& s, const std::string& legendas) {
  reconhecimento::Configuracao c;
  c.url = s.url();
  c.chave = s.chave();
  c.legendas = legendas;
  c.pedidosSimultaneos = 3;
  return reconhecimento::Cliente(c);
}

// 130 s go in three pieces; each word's time must come out where its sound
// lies in the recording, whichever piece it was heard in.
TEST(Legendas, TemposDasPalavrasAtravesDosTrechos) {
  teste::DirTemp dir;
  const std::vector<Tom> sons = {{1.0, 1},   {20.5, 2},  {44.0, 3},  {56.0, 4},
                                 {80.25, 5}, {98.0, 6},  {112.0, 7}, {129.0, 8}};
  criaGravacaoDeSons(dir / "sons.wav", 130, sons);
  teste::ServidorFala servidor;
  servidor.defineResposta([](const teste::PedidoFala&) { return RespostaFala::sons(); });
  const reconhecimento::Cliente cliente = clienteDe(servidor, "srt");
  const reconhecimento::Cliente::Reconhecido r = cliente.reconheceComPalavras(cliente.grava(dir / "sons.wav"), "pt-BR");
  EXPECT_EQ(servidor.numeroDePedidos(), 3u);
  for (const auto& pedido : servidor.pedidos()) EXPECT_TRUE(pedido.temposDasPalavras);
  EXPECT_EQ(r.texto, "som1 som2 som3 som4 som5 som6 som7 som8");
  ASSERT_EQ(r.palavras.size(), sons.size());
  for (std::size_t i = 0; i < sons.size(); ++i) {
    SCOPED_TRACE(r.palavras[i].texto);
    EXPECT_EQ(r.palavras[i].texto, "som" + std::to_string(sons[i].altura));
    // The stand-in gives whole milliseconds of its piece.
    EXPECT_NEAR(r.palavras[i].inicioUs, static_cast<long long>(sons[i].inicio * 1e6), 1000);
    EXPECT_NEAR(r.palavras[i].fimUs, static_cast<long long>(sons[i].inicio * 1e6) + 400000, 1000);
  }

  // Without subtitles, no word times are asked for and none come.
  teste::ServidorFala semTempos;
  semTempos.defineResposta([](const teste::PedidoFala&) { return RespostaFala::sons(); });
  const reconhecimento::Cliente semLegendas = clienteDe(semTempos, "nao");
  const auto s = semLegendas.reconheceComPalavras(semLegendas.grava(dir / "sons.wav"), "pt-BR");
  EXPECT_EQ(s.texto, r.texto);
  EXPECT_TRUE(s.palavras.empty());
  for (const auto& pedido : semTempos.pedidos()) EXPECT_FALSE(pedido.temposDasPalavras);
}

TEST(Legendas, TemposDoServico) {
  struct Caso {
    const char* duracao;
    std::optional<long long> us;
  };
  const std::vector<Caso> casos = {{"1.300s", 1300000}, {"2s", 2000000},     {".5s", 500000},
                                   {"0.0000005s", 1},   {"0.000000001s", 0}, {"1,3s", std::nullopt},
                                   {"s", std::nullopt}, {"1.3", std::nullopt}, {"-1s", std::nullopt}};
  for (const Caso& c : casos) EXPECT_EQ(reconhecimento::palavras::microssegundos(c.duracao), c.us) << c.duracao;

  // The setting reaches the client; words not in Google's shape are an answer that cannot be read.
  teste::ServidorFala servidor;
  configuracao::Ajustes ajustes;
  ajustes.enderecoGoogle = servidor.url();
  ajustes.chaveGoogle = servidor.chave();
  ajustes.legendas = "vtt";
  const reconhecimento::Cliente cliente(falatexo::configuracaoDe(ajustes));
  EXPECT_EQ(cliente.configuracao().legendas, "vtt");
  EXPECT_EQ(falatexo::configuracaoDe(configuracao::Ajustes{}).legendas, "nao");
  reconhecimento::DadosDeAudio audio;
  audio.amostras.assign(16000, 1000);
  servidor.enfileira(RespostaFala::bruta(
      200, R"({"results":[{"alternatives":[{"transcript":"oi","words":[{"startTime":"1s"}]}]}]})"));
  teste::esperaFalha(
      [&] { cliente.reconheceComPalavras(audio, "pt-BR"); },
      [&](const Falha& f) {
        EXPECT_EQ(f.tipo, TipoDeFalha::RespostaInvalida);
      });
  EXPECT_TRUE(servidor.pedidos().at(0).temposDasPalavras);
  // Google leaves out a time of zero.
  servidor.enfileira(RespostaFala::bruta(
      200, R"({"results":[{"alternatives":[{"transcript":"oi","words":[{"word":"oi","endTime":"0.400s"}]}]}]})"));
  EXPECT_EQ(cliente.reconheceComPalavras(audio, "pt-BR").palavras, (std::vector<Palavra>{{"oi", 0, 400000}}));
}

// 400 s: three parts (180, 180 and 40 s), two sounds close together, the
// rest apart; none where a piece is cut.
const std::vector<Tom> kSonsDaAula = {{2.0, 1},   {3.0, 2},   {10.0, 3},  {70.0, 4},  {150.0, 5},
                                      {181.0, 6}, {240.5, 7}, {300.25, 8}, {362.0, 9}, {399.0, 10}};

struct DeixaLida {
  long long inicioMs, fimMs;
  std::string texto;
};

// The cues of a SubRip or WebVTT file, checking their numbers and shape.
std::vector<DeixaLida> leDeixas(const std::string& bytes, Formato formato) {
  std::vector<DeixaLida> deixas;
  std::istringstream linhas(bytes);
  std::string linha;
  if (formato == Formato::Vtt) {
    std::getline(linhas, linha);
    EXPECT_EQ(linha, "WEBVTT");
    std::getline(linhas, linha);
    EXPECT_EQ(linha, "");
  }
  const char* molde = formato == Formato::Srt ? "%lld:%lld:%lld,%lld --> %lld:%lld:%lld,%lld"
                                              : "%lld:%lld:%lld.%lld --> %lld:%lld:%lld.%lld";
  while (std::getline(linhas, linha)) {
    if (formato == Formato::Srt) {
      EXPECT_EQ(linha, std::to_string(deixas.size() + 1));
      std::getline(linhas, linha);
    }
    long long t[8];
    EXPECT_EQ(std::sscanf(linha.c_str(), molde, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &t[6], &t[7]), 8)
        << linha;
    DeixaLida d{((t[0] * 60 + t[1]) * 60 + t[2]) * 1000 + t[3], ((t[4] * 60 + t[5]) * 60 + t[6]) * 1000 + t[7], ""};
    while (std::getline(linhas, linha) && !linha.empty()) d.texto += (d.texto.empty() ? "" : "|") + linha;
    deixas.push_back(d);
  }
  return deixas;
}

void confereDeixasDaAula(const std::string& bytes, Formato formato) {
  const std::vector<DeixaLida> deixas = leDeixas(bytes, formato);
  const std::vector<DeixaLida> esperadas = {{2000, 3400, "som1 som2"}, {10000, 10400, "som3"},
                                            {70000, 70400, "som4"},    {150000, 150400, "som5"},
                                            {181000, 181400, "som6"},  {240500, 240900, "som7"},
                                            {300250, 300650, "som8"},  {362000, 362400, "som9"},
                                            {399000, 399400, "som10"}};
  ASSERT_EQ(deixas.size(), esperadas.size()) << bytes;
  for (std::size_t i = 0; i < deixas.size(); ++i) {
    SCOPED_TRACE(esperadas[i].texto);
    EXPECT_EQ(deixas[i].texto, esperadas[i].texto);
    EXPECT_NEAR(deixas[i].inicioMs, esperadas[i].inicioMs, 1);
    EXPECT_NEAR(deixas[i].fimMs, esperadas[i].fimMs, 1);
  }
}

class LegendasDaAula : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gravacao_ = new teste::DirTemp;
    criaGravacaoDeSons(*gravacao_ / "aula.wav", 400, kSonsDaAula);
  }
  static void TearDownTestSuite() { delete gravacao_; }

  void SetUp() override { std::filesystem::copy_file(*gravacao_ / "aula.wav", dir / "aula.wav"); }

  // As the program does it: the names chosen, then the conversion. The
  // part whose first piece holds `falhaNoSom` fails for good.
  // `ajusta`, when given, changes each answer.
  std::vector<std::string> converte(
      const std::string& formato, std::deque<std::string> teclas = {}, int falhaNoSom = 0,
      const std::function<RespostaFala(const teste::PedidoFala&, RespostaFala)>& ajusta = {}) {
    teste::ServidorFala servidor;
    servidor.defineResposta([&](const teste::PedidoFala& p) {
      if (falhaNoSom > 0) {
        for (short a : p.amostras)
          if (a == falhaNoSom * 1000) return RespostaFala::erro(400, "INVALID_ARGUMENT", "Falha de teste.");
      }
      return ajusta ? ajusta(p, RespostaFala::sons()) : RespostaFala::sons();
    });
    teste::ComConsoleGravado console;
    console.console.escolhas = {1};
    console.console.teclas = std::move(teclas);
    const reconhecimento::Cliente cliente = clienteDe(servidor, formato);
    {
      Pedido pedido;
      pedido.nome = pedido.origem = dir / "aula.wav";
      pedido.formatoDasLegendas = formato;
      EXPECT_TRUE(preparaAudio(pedido));
      transcreve(cliente, pedido);
    }
    // Requests cut off by a failure before their body came are left out.
    for (const auto& p : servidor.pedidos())
      if (p.flac) {
        EXPECT_EQ(p.temposDasPalavras, formato != "nao");
      }
    EXPECT_TRUE(console.console.teclas.empty());
    return console.console.falas();
  }

  static bool pergunta(const std::vector<std::string>& falas) {
    return std::any_of(falas.begin(), falas.end(), [](const std::string& f) {
      return f.rfind("A conversão anterior deste arquivo parou", 0) == 0;
    });
  }

  static teste::DirTemp* gravacao_;
  teste::DirTemp estado;
  teste::ComVariavel xdg{"XDG_STATE_HOME", estado.caminho()};
  teste::DirTemp dir;
};
teste::DirTemp* LegendasDaAula::gravacao_ = nullptr;

// Each part's cues at the words' times in the recording, in both formats,
// told after the transcript; the transcript the same as without subtitles.
TEST_F(LegendasDaAula, CadaParteNosTemposDaGravacao) {
  converte("nao");
  const std::string texto = teste::leArquivo(dir / "aula.txt");
  EXPECT_EQ(texto, " som1 som2 som3 som4 som5 som6 som7 som8 som9 som10");  // each part after a space
  EXPECT_FALSE(teste::existe(dir / "aula.srt"));
  EXPECT_FALSE(teste::existe(dir / "aula.vtt"));
  for (const auto& [formato, extensao] : {std::pair{Formato::Srt, "srt"}, std::pair{Formato::Vtt, "vtt"}}) {
    SCOPED_TRACE(extensao);
    const std::vector<std::string> falas = converte(extensao);
    const std::string legendas = dir / (std::string("aula.") + extensao);
    ASSERT_GE(falas.size(), 4u);
    EXPECT_EQ(falas[falas.size() - 4], "Todas as partes foram convertidas, e juntadas no arquivo:");
    EXPECT_EQ(falas[falas.size() - 3], dir / "aula.txt");
    EXPECT_EQ(falas[falas.size() - 2], "Arquivo de legendas gerado:");
    EXPECT_EQ(falas.back(), legendas);
    EXPECT_EQ(teste::leArquivo(dir / "aula.txt"), texto);
    confereDeixasDaAula(teste::leArquivo(legendas), formato);
  }
}

// Word times the service got wrong, one unreadable and two absurd, in
// pieces of different parts: the transcript is the same with subtitles or
// without, and every cue still lies on its sound, in order, within the
// recording.
TEST_F(LegendasDaAula, TempoRuimDoServicoNaoCustaTexto) {
  auto estraga = [](const teste::PedidoFala& p, RespostaFala r) {
    auto tem = [&](int altura) {
      return std::find(p.amostras.begin(), p.amostras.end(), altura * 1000) != p.amostras.end();
    };
    // The sounds rise in height as they go, so a word's place is how many lower ones its piece holds.
    auto palavra = [&](int altura) {
      std::size_t antes = 0;
      for (int h = 1; h < altura; ++h) antes += tem(h);
      return antes;
    };
    if (tem(2)) r = r.comTempoDaPalavra(palavra(2), "startTime", "3.0");
    if (tem(7)) r = r.comTempoDaPalavra(palavra(7), "startTime", "999999s");
    if (tem(9)) r = r.comTempoDaPalavra(palavra(9), "endTime", "999999s");
    return r;
  };
  converte("nao", {}, 0, estraga);
  const std::string texto = " som1 som2 som3 som4 som5 som6 som7 som8 som9 som10";
  EXPECT_EQ(teste::leArquivo(dir / "aula.txt"), texto);
  std::filesystem::remove(dir / "aula.txt");

  const std::vector<std::string> falas = converte("srt", {}, 0, estraga);
  EXPECT_EQ(falas.back(), dir / "aula.srt");
  EXPECT_EQ(teste::leArquivo(dir / "aula.txt"), texto);
  const std::vector<DeixaLida> deixas = leDeixas(teste::leArquivo(dir / "aula.srt"), Formato::Srt);
  const std::vector<DeixaLida> sons = {{2000, 3400, "som1 som2"}, {10000, 10400, "som3"},   {70000, 70400, "som4"},
                                       {150000, 150400, "som5"},  {181000, 181400, "som6"}, {240500, 240900, "som7"},
                                       {300250, 300650, "som8"},  {362000, 362400, "som9"}, {399000, 399400, "som10"}};
  ASSERT_EQ(deixas.size(), sons.size());
  long long fimAnterior = 0;
  for (std::size_t i = 0; i < deixas.size(); ++i) {
    SCOPED_TRACE(sons[i].texto);
    EXPECT_EQ(deixas[i].texto, sons[i].texto);
    EXPECT_GE(deixas[i].inicioMs, fimAnterior);
    EXPECT_GE(deixas[i].inicioMs, sons[i].inicioMs - 1);
    EXPECT_LE(deixas[i].fimMs, sons[i].fimMs + 1);
    fimAnterior = deixas[i].fimMs;
    if (sons[i].texto != "som7" && sons[i].texto != "som9") {
      EXPECT_NEAR(deixas[i].inicioMs, sons[i].inicioMs, 1);
      EXPECT_NEAR(deixas[i].fimMs, sons[i].fimMs, 1);
    }
  }
}

// A stopped conversion leaves valid subtitles up to its last part; picking
// it up ends them byte for byte as an uninterrupted run's.
TEST_F(LegendasDaAula, RetomadaContinuaAsLegendas) {
  converte("srt");
  const std::string inteiro = teste::leArquivo(dir / "aula.srt");
  const std::string texto = teste::leArquivo(dir / "aula.txt");
  std::filesystem::remove(dir / "aula.srt");
  std::filesystem::remove(dir / "aula.txt");

  converte("srt", {}, 7);  // part 2 fails
  const std::string parcial = teste::leArquivo(dir / "aula.srt");
  EXPECT_EQ(leDeixas(parcial, Formato::Srt).size(), 4u);
  EXPECT_EQ(inteiro.compare(0, parcial.size(), parcial), 0);

  const std::vector<std::string> falas = converte("srt", {"s"});
  EXPECT_TRUE(pergunta(falas));
  EXPECT_NE(std::find(falas.begin(), falas.end(), "Continuando da parte 2"), falas.end());
  EXPECT_EQ(teste::leArquivo(dir / "aula.srt"), inteiro);
  EXPECT_EQ(teste::leArquivo(dir / "aula.txt"), texto);
}

// The offer stands only for subtitles as they were written and the same
// setting; otherwise the conversion starts over.
TEST_F(LegendasDaAula, RetomadaSoComAsMesmasLegendas) {
  converte("srt");
  const std::string inteiro = teste::leArquivo(dir / "aula.srt");

  // What the records know of a file.
  auto registrado = [&](const std::string& nome) {
    return teste::nosRegistros(estado.caminho(), "SELECT count(*) FROM arquivos WHERE caminho = ?", {dir / nome})
               .at(0) != "0";
  };

  // Another format: the question never comes, and the half-made subtitles
  // of the stopped run go with their record.
  converte("srt", {}, 7);
  ASSERT_TRUE(registrado("aula.srt"));
  std::vector<std::string> falas = converte("vtt");
  EXPECT_FALSE(pergunta(falas));
  EXPECT_EQ(falas.back(), dir / "aula.vtt");
  confereDeixasDaAula(teste::leArquivo(dir / "aula.vtt"), Formato::Vtt);
  EXPECT_FALSE(teste::existe(dir / "aula.srt"));
  EXPECT_FALSE(registrado("aula.srt"));

  // No subtitles any more: likewise.
  converte("srt", {}, 7);
  ASSERT_TRUE(teste::existe(dir / "aula.srt"));
  EXPECT_FALSE(pergunta(converte("nao")));
  EXPECT_FALSE(teste::existe(dir / "aula.srt"));

  // The subtitles edited by hand are the user's: they stay, whatever comes
  // next, and new ones take a new name, from the start.
  converte("srt", {}, 7);
  const std::string editado = teste::leArquivo(dir / "aula.srt") + "nota minha\n";
  teste::escreveArquivo(dir / "aula.srt", editado);
  converte("vtt", {}, 7);
  EXPECT_EQ(teste::leArquivo(dir / "aula.srt"), editado);
  falas = converte("srt");
  EXPECT_FALSE(pergunta(falas));
  EXPECT_EQ(falas.back(), dir / "aula (1).srt");
  EXPECT_EQ(teste::leArquivo(dir / "aula (1).srt"), inteiro);
  EXPECT_EQ(teste::leArquivo(dir / "aula.srt"), editado);
}

// Killed once both files held part 2 and before the record said so, the
// worst point there is: the next run still offers to go on after part 1,
// and both files end as an uninterrupted run's.
TEST_F(LegendasDaAula, MortoDepoisDeGravarOsDoisArquivosContinua) {
  converte("srt");
  const std::string inteiroTxt = teste::leArquivo(dir / "aula.txt"), inteiroSrt = teste::leArquivo(dir / "aula.srt");
  for (const char* nome : {"aula.txt", "aula.srt"}) std::filesystem::remove(dir / nome);
  converte("srt", {}, 9);  // part 3 fails: both files hold parts 1 and 2
  const std::string txt2 = teste::leArquivo(dir / "aula.txt"), srt2 = teste::leArquivo(dir / "aula.srt");
  for (const char* nome : {"aula.txt", "aula.srt"}) std::filesystem::remove(dir / nome);
  converte("srt", {}, 7);  // part 2 fails: the record says part 1
  const std::string txt1 = teste::leArquivo(dir / "aula.txt"), srt1 = teste::leArquivo(dir / "aula.srt");
  ASSERT_EQ(txt2.compare(0, txt1.size(), txt1), 0);
  ASSERT_EQ(srt2.compare(0, srt1.size(), srt1), 0);
  ASSERT_GT(txt2.size(), txt1.size());
  ASSERT_GT(srt2.size(), srt1.size());

  // Part 2 on its way into each file, as the record says before each write,
  // and in both, whole.
  teste::nosRegistros(estado.caminho(), "UPDATE progresso SET texto_pendente = ?, legendas_pendente = ?",
                      {txt2.substr(txt1.size()), srt2.substr(srt1.size())});
  teste::escreveArquivo(dir / "aula.txt", txt2);
  teste::escreveArquivo(dir / "aula.srt", srt2);

  const std::vector<std::string> falas = converte("srt", {"s"});
  EXPECT_NE(std::find(falas.begin(), falas.end(),
                      "A conversão anterior deste arquivo parou depois da parte 1. Deseja continuar de onde parou?"),
            falas.end());
  EXPECT_NE(std::find(falas.begin(), falas.end(), "Continuando da parte 2"), falas.end());
  EXPECT_EQ(teste::leArquivo(dir / "aula.txt"), inteiroTxt);
  EXPECT_EQ(teste::leArquivo(dir / "aula.srt"), inteiroSrt);
}

// Subtitles that cannot be written are a failure on the short route too:
// the transcript stays, recorded as unfinished, never as done.
TEST(Legendas, LegendasQueNaoPodemSerGravadasSaoUmaFalha) {
  teste::DirTemp dir, estado;
  teste::ComVariavel xdg("XDG_STATE_HOME", estado.caminho());
  criaGravacaoDeSons(dir / "aula.wav", 20, {{1.5, 3}, {12.0, 5}});
  teste::ServidorFala servidor;
  servidor.defineResposta([](const teste::PedidoFala&) { return RespostaFala::sons(); });
  teste::ComConsoleGravado console;
  Pedido pedido;
  pedido.nome = pedido.origem = pedido.audio = pedido.leitura = dir / "aula.wav";
  pedido.idioma = "pt-BR";
  pedido.novoCaminho = dir / "aula.txt";
  pedido.formatoDasLegendas = "srt";
  pedido.legendas = dir / "sumiu/aula.srt";  // a folder gone since the name was chosen
  EXPECT_EQ(transcreve(clienteDe(servidor, "srt"), pedido).fim, transcricao::Fim::Falhou);
  const auto falas = console.console.falas();
  EXPECT_NE(std::find(falas.begin(), falas.end(),
                      "O áudio foi convertido, mas não foi possível salvar o arquivo de legendas."),
            falas.end());
  EXPECT_EQ(teste::leArquivo(dir / "aula.txt"), "som3 som5");
  EXPECT_EQ(teste::nosRegistros(estado.caminho(), "SELECT terminado FROM arquivos WHERE caminho = ?", {dir / "aula.txt"}),
            std::vector<std::string>{"0"});
}

// A file of the user's under the subtitles' name stays; the subtitles take
// the next free name, on the short route as well.
TEST(Legendas, NomeTomadoPorArquivoDoUsuario) {
  teste::DirTemp dir, estado;
  teste::ComVariavel xdg("XDG_STATE_HOME", estado.caminho());
  criaGravacaoDeSons(dir / "aula.wav", 20, {{1.5, 3}, {2.25, 4}, {12.0, 5}});
  teste::escreveArquivo(dir / "aula.vtt", "minhas legendas");
  teste::ServidorFala servidor;
  servidor.defineResposta([](const teste::PedidoFala&) { return RespostaFala::sons(); });
  teste::ComConsoleGravado console;
  console.console.escolhas = {1};
  {
    Pedido pedido;
    pedido.nome = pedido.origem = dir / "aula.wav";
    pedido.formatoDasLegendas = "vtt";
    ASSERT_TRUE(preparaAudio(pedido));
    EXPECT_EQ(pedido.novoCaminho, dir / "aula.txt");
    EXPECT_EQ(pedido.legendas, dir / "aula (1).vtt");
    transcreve(clienteDe(servidor, "vtt"), pedido);
  }
  const auto falas = console.console.falas();
  ASSERT_GE(falas.size(), 4u);
  EXPECT_EQ(falas[falas.size() - 4], "Arquivo de texto gerado:");
  EXPECT_EQ(falas[falas.size() - 2], "Arquivo de legendas gerado:");
  EXPECT_EQ(falas.back(), dir / "aula (1).vtt");
  EXPECT_EQ(teste::leArquivo(dir / "aula.vtt"), "minhas legendas");
  EXPECT_EQ(teste::leArquivo(dir / "aula (1).vtt"),
            "WEBVTT\n\n00:00:01.500 --> 00:00:02.650\nsom3 som4\n\n00:00:12.000 --> 00:00:12.400\nsom5\n\n");
}

}  // namespace
