// The scheduler driven directly, against a stand-in of the network that
// answers the exchanges in flight in whatever order a test chooses.
#include "reconhecimento/execucao.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "comum/falha.h"
#include "reconhecimento/envio_http.h"
#include "support/falha_esperada.h"

namespace {

using comum::Falha;
using comum::TipoDeFalha;
using reconhecimento::Configuracao;
using reconhecimento::DadosDeAudio;
using reconhecimento::Execucao;
using reconhecimento::FalhaDaParte;
using reconhecimento::ParteReconhecida;

// Exchanges held until the test answers them, one per wait. Each part's
// audio is its number plus one in every sample, and the settings encode a
// piece as its first sample, so a body says which part it is from.
class TransferenciasDeTeste final : public envio_http::Transferencias {
 public:
  // Which of the parts in flight (in the order they were sent) is answered next.
  using Escolhe = std::function<std::size_t(const std::vector<int>& emVoo)>;
  using Responde = std::function<envio_http::Resposta(int parte)>;

  TransferenciasDeTeste(Escolhe escolhe, Responde responde)
      : escolhe_(std::move(escolhe)), responde_(std::move(responde)) {}

  void inicia(std::size_t id, const envio_http::Requisicao& requisicao) override {
    emVoo_.push_back({id, std::stoi(*requisicao.corpo->bytes) - 1});
    maximoEmVoo = std::max(maximoEmVoo, emVoo_.size());
  }

  std::vector<std::pair<std::size_t, envio_http::Resposta>> espera(std::chrono::milliseconds) override {
    if (emVoo_.empty()) return {};
    // A scheduler that waits on answers the test will never give must not hang it.
    if (++esperas_ > 100000) throw std::runtime_error("o escalonador espera sem fim");
    std::vector<int> partes;
    for (const Envio& e : emVoo_) partes.push_back(e.parte);
    const std::size_t k = escolhe_(partes);
    const Envio envio = emVoo_.at(k);
    emVoo_.erase(emVoo_.begin() + static_cast<std::ptrdiff_t>(k));
    return {{envio.id, responde_(envio.parte)}};
  }

  void cancela(std::size_t id) override {
    auto it = std::find_if(emVoo_.begin(), emVoo_.end(), [&](const Envio& e) { return e.id == id; });
    if (it == emVoo_.end()) return;
    canceladas.push_back(it->parte);
    emVoo_.erase(it);
  }

  std::size_t emAndamento() const override { return emVoo_.size(); }

  std::size_t maximoEmVoo = 0;
  std::vector<int> canceladas;

 private:
  struct Envio {
    std::size_t id;
    int parte;
  };
  Escolhe escolhe_;
  Responde responde_;
  std::vector<Envio> emVoo_;
  int esperas_ = 0;
};

envio_http::Resposta texto(int parte) {
  envio_http::Resposta r;
  r.status = 200;
  r.conectou = true;
  r.corpo = R"({"results":[{"alternatives":[{"transcript":"parte )" + std::to_string(parte) + R"("}]}]})";
  return r;
}


// Up to `total` parts of a tenth of a second each; counts how many were
// read and, at each read, how many were read and not yet handed over.
struct Producao {
  explicit Producao(int total) : total(total) {}

  int total;
  int lidas = 0;
  int maisAFrente = 0;
  std::vector<ParteReconhecida> entregues;

  reconhecimento::ProximaParte proxima() {
    return [this]() -> std::optional<DadosDeAudio> {
      if (lidas == total) return std::nullopt;
      ++lidas;
      maisAFrente = std::max(maisAFrente, lidas - static_cast<int>(entregues.size()));
      DadosDeAudio audio;
      audio.taxa = 8000;
      audio.amostras.assign(800, static_cast<int16_t>(lidas));
      return audio;
    };
  }
  reconhecimento::ParteFeita feita() {
    return [this](const ParteReconhecida& p) {
      entregues.push_back(p);
      return true;
    };
  }
};

// One run of the parts `producao` gives through `rede`, `simultaneos` requests
// at once; the log's lines go to `log`.
std::optional<FalhaDaParte> roda(TransferenciasDeTeste& rede, int simultaneos, Producao& producao,
                                 std::vector<std::string>& log) {
  Configuracao cfg;
  cfg.chave = "chave";
  cfg.pedidosSimultaneos = simultaneos;
  cfg.codifica = [](const int16_t* amostras, std::size_t, int) { return std::to_string(amostras[0]); };
  cfg.registra = [&log](const std::string& linha) { log.push_back(linha); };
  reconhecimento::Cliente::Memoria memoria;
  const std::string idioma = "pt-BR";
  const reconhecimento::Progresso progresso;
  return Execucao(cfg, memoria, idioma, progresso, nullptr, nullptr, rede).varias(producao.proxima(), producao.feita());
}

TEST(Execucao, RespostasEmQualquerOrdemDaoAsPartesEmOrdemSemLerAFrenteDemais) {
  struct Caso {
    const char* nome;
    int simultaneos;
    std::function<std::size_t(const std::vector<int>&, std::mt19937&)> escolhe;
  };
  const std::vector<Caso> casos = {
      {"na ordem, 4 pedidos", 4, [](const std::vector<int>&, std::mt19937&) { return std::size_t{0}; }},
      {"ao contrário, 4 pedidos", 4, [](const std::vector<int>& v, std::mt19937&) { return v.size() - 1; }},
      {"ao contrário, 1 pedido", 1, [](const std::vector<int>& v, std::mt19937&) { return v.size() - 1; }},
      {"ao acaso, 3 pedidos", 3, [](const std::vector<int>& v, std::mt19937& g) { return g() % v.size(); }},
      {"ao acaso, 16 pedidos", 16, [](const std::vector<int>& v, std::mt19937& g) { return g() % v.size(); }},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    std::mt19937 acaso(29);
    TransferenciasDeTeste rede([&](const std::vector<int>& v) { return c.escolhe(v, acaso); }, texto);
    std::vector<std::string> log;
    Producao producao(40);

    const std::optional<FalhaDaParte> falha = roda(rede, c.simultaneos, producao, log);

    EXPECT_FALSE(falha);
    ASSERT_EQ(producao.entregues.size(), 40u);
    for (int i = 0; i < 40; ++i) {
      EXPECT_EQ(producao.entregues[i].indice, i);
      EXPECT_EQ(producao.entregues[i].texto, "parte " + std::to_string(i));
    }
    EXPECT_EQ(producao.maisAFrente, c.simultaneos);
    EXPECT_LE(rede.maximoEmVoo, static_cast<std::size_t>(c.simultaneos));
    EXPECT_TRUE(rede.canceladas.empty());
    EXPECT_TRUE(log.empty());
  }
}

TEST(Execucao, FalhaDepoisDeRespostasPosterioresParaAProducaoEEntregaSoAsAnteriores) {
  // Parts 3 and 1 answered before 0; once 0 and 1 are handed over, 4 and 5
  // go out; then part 2 is refused for good.
  const std::vector<int> ordem = {3, 1, 0, 2};
  std::size_t proxima = 0;
  TransferenciasDeTeste rede(
      [&](const std::vector<int>& emVoo) {
        if (proxima == ordem.size()) throw std::runtime_error("resposta pedida depois da falha");
        auto it = std::find(emVoo.begin(), emVoo.end(), ordem[proxima++]);
        if (it == emVoo.end()) throw std::runtime_error("a parte esperada não está em voo");
        return static_cast<std::size_t>(it - emVoo.begin());
      },
      [](int parte) {
        if (parte != 2) return texto(parte);
        envio_http::Resposta r;
        r.status = 400;
        r.conectou = true;
        r.corpo = R"({"error":{"code":400,"message":"Audio ruim.","status":"INVALID_ARGUMENT"}})";
        return r;
      });
  std::vector<std::string> log;
  Producao producao(20);

  const std::optional<FalhaDaParte> falha = roda(rede, 4, producao, log);

  ASSERT_TRUE(falha);
  EXPECT_EQ(falha->indice, 2);
  EXPECT_FALSE(falha->naLeitura);
  ASSERT_EQ(producao.entregues.size(), 2u);
  EXPECT_EQ(producao.entregues[0].texto, "parte 0");
  EXPECT_EQ(producao.entregues[1].texto, "parte 1");
  EXPECT_EQ(producao.lidas, 6);
  std::sort(rede.canceladas.begin(), rede.canceladas.end());
  EXPECT_EQ(rede.canceladas, (std::vector<int>{4, 5}));
  EXPECT_EQ(proxima, ordem.size());
  ASSERT_TRUE(falha->falha);
  teste::esperaFalha([&] { std::rethrow_exception(falha->falha); },
                     [](const Falha& f) {
                       EXPECT_EQ(f.tipo, TipoDeFalha::ErroDoServico);
                       EXPECT_TRUE(reconhecimento::podeSerDoAudio(f));
                       EXPECT_EQ(std::string(f.what()),
                                 "O serviço de reconhecimento recusou o pedido (HTTP 400, INVALID_ARGUMENT): Audio "
                                 "ruim. Foi feita uma tentativa.");
                     });
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "Reconhecimento: o serviço respondeu HTTP 400, INVALID_ARGUMENT: Audio ruim.");
}

}  // namespace
