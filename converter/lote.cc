#include "converter/lote.h"

#include <sys/stat.h>

#include <exception>
#include <optional>

#include "comum/caminhos.h"
#include "console/zuvo.h"
#include "converter/escolha.h"
#include "converter/nomes.h"
#include "converter/pedido.h"
#include "converter/preparacao.h"
#include "converter/relato.h"
#include "estado/origens.h"
#include "estado/pasta.h"
#include "estado/progresso.h"
#include "estado/transcritos.h"

namespace lote {

using pedido::Pedido;
using preparacao::perguntaIdioma;
using preparacao::preparaAudio;
using relato::registraNoLog;
using transcricao::Espera;
using transcricao::falaTempoCobrado;
using transcricao::transcreve;

namespace {

// Whether the transcript now at `caminho` is one the conversion just
// finished: written in it (not as it was before), ours, and with no record
// of a split run stopped midway.
bool terminou(const std::string& caminho, const std::optional<progresso::Retrato>& antes) {
  if (caminho.empty()) return false;
  const std::optional<progresso::Retrato> agora = progresso::retratoDe(caminho);
  if (!agora || agora == antes) return false;
  if (!estado::pastaSePossivel()) return true;  // nothing to tell a stopped run by
  try {
    if (progresso::le(comum::absoluto(caminho))) return false;
  } catch (const std::exception& e) {
    registraNoLog("Registro de progresso", e);
    return false;
  }
  return transcritos::ehNosso(caminho);
}

void falaNaoEncontrado() {
  zuvo::sintWriteln("arquivo especificado não foi encontrado.");
  zuvo::sintWriteln(
      "Se você baixou este áudio do YouTube ou de outra plataforma, pode ser que o nome esteja "
      "com algum símbolo que o programa não pode reconhecer. Tente trocar o nome do arquivo.");
}

// A name that stands for no one recording: none, or several that only its
// case or accents could tell apart (no guessing which).
void falaNaoAchado(const Item& item) {
  if (item.iguais.empty()) falaNaoEncontrado();
  else zuvo::sintWritelnNomes(nomes::avisoDeIguais(item.iguais.size()) + " ", item.iguais);
}

bool ehPasta(const std::string& caminho) {
  struct stat st{};
  return ::stat(caminho.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Fim converteUma(const reconhecimento::Cliente& cliente, const std::string& gravacao, const std::string& idioma,
                reconhecimento::Cobranca& cobranca, const Espera& espera) {
  bool cancelado = false;
  Espera esta = espera;
  esta.aoCancelar = [&cancelado, antes = espera.aoCancelar] {
    cancelado = true;
    if (antes) antes();
  };
  Pedido pedido;
  pedido.origem = pedido.nome = gravacao;
  pedido.idioma = idioma;
  pedido.formatoDasLegendas = cliente.configuracao().legendas;
  if (!preparaAudio(pedido, esta)) return cancelado ? Fim::Cancelado : Fim::Falhou;
  const std::optional<progresso::Retrato> antes = progresso::retratoDe(pedido.novoCaminho);
  cobranca.soma(transcreve(cliente, pedido, esta));
  if (terminou(pedido.novoCaminho, antes)) {
    origens::registraTexto(pedido.novoCaminho, pedido.origem, true);
    return Fim::Convertido;
  }
  // Parts written and then a stop: the transcript is this recording's, unfinished.
  if (const std::optional<progresso::Retrato> agora = progresso::retratoDe(pedido.novoCaminho); agora && agora != antes)
    origens::registraTexto(pedido.novoCaminho, pedido.origem, false);
  return cancelado ? Fim::Cancelado : Fim::Falhou;
}

std::vector<Item> itensDe(const std::vector<std::string>& nomes) {
  std::vector<Item> itens;
  for (const std::string& nome : nomes) {
    const std::vector<std::string> achados = nomes::localiza(nome);
    if (achados.empty()) {
      if (std::optional<std::string> pasta = escolha::localizaPasta(nome); pasta && ehPasta(*pasta)) {
        const std::string prefixo = pasta->back() == '/' ? *pasta : *pasta + "/";
        for (const std::string& g : escolha::gravacoesDaPasta(*pasta)) itens.push_back({prefixo + g, true});
        continue;
      }
    }
    if (achados.size() > 1) itens.push_back({nome, false, achados});
    else itens.push_back(achados.empty() ? Item{nome, false} : Item{achados[0], true});
  }
  return itens;
}

void converte(const reconhecimento::Cliente& cliente, const std::vector<Item>& itens, const Espera& espera) {
  reconhecimento::Cobranca cobranca;
  if (itens.size() == 1) {
    if (!itens[0].achado) {
      falaNaoAchado(itens[0]);
      return;
    }
    converteUma(cliente, itens[0].nome, "", cobranca, espera);
    falaTempoCobrado(cobranca);
    return;
  }
  if (itens.empty()) {
    zuvo::sintWriteln("Não há arquivos de áudio nesta pasta.");
    return;
  }
  const std::optional<std::string> idioma = perguntaIdioma();
  if (!idioma) return;
  int convertidos = 0, antes = 0;
  std::vector<std::string> comErro;
  const std::size_t n = itens.size();
  for (std::size_t k = 0; k < n; ++k) {
    const Item& item = itens[k];
    zuvo::sintWritelnNome("Arquivo " + std::to_string(k + 1) + " de " + std::to_string(n) + ": ", item.nome);
    if (!item.achado) {
      falaNaoAchado(item);
      comErro.push_back(item.nome);
      continue;
    }
    if (origens::jaConvertida(item.nome)) {
      zuvo::sintWritelnNome("Já convertido: ", item.nome);
      ++antes;
      continue;
    }
    const Fim fim = converteUma(cliente, item.nome, *idioma, cobranca, espera);
    if (fim == Fim::Convertido) ++convertidos;
    else if (fim == Fim::Falhou) comErro.push_back(item.nome);
    else break;  // Esc: this file and the rest of the batch
  }
  zuvo::sintWriteln("Arquivos convertidos: " + std::to_string(convertidos) + ". Já convertidos antes: " +
                    std::to_string(antes) + ". Com erro: " + std::to_string(comErro.size()) + ".");
  if (!comErro.empty()) zuvo::sintWritelnNomes("Com erro: ", comErro);
  falaTempoCobrado(cobranca);
}

}  // namespace lote
