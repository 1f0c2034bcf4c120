/*
 * Runs the conversion of one recording or of many, and tallies how each one ended. converteUma
 * wraps the caller's Espera so that a cancel is remembered, then takes the recording's lock. In a
 * batch it asks jaFeito whether the recording was dealt with already. It then prepares the audio
 * and transcribes it, adding the bill to the shared Cobranca. itensDe turns typed names into
 * Items, expanding folders into their recordings. converte walks the Items, asking the language
 * once per batch, counting each Fim into a spoken summary and stopping at the first cancel.
 */
#include "converter/lote.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <optional>

#include "comum/caminhos.h"
#include "comum/falha.h"
#include "comum/log.h"
#include "console/zuvo.h"
#include "converter/escolha.h"
#include "converter/nomes.h"
#include "converter/pedido.h"
#include "converter/preparacao.h"
#include "converter/relato.h"
#include "estado/origens.h"
#include "estado/pasta.h"
#include "estado/transcritos.h"
#include "saida/legendas.h"

namespace lote {

using comum::registraNoLog;
using pedido::Pedido;
using preparacao::perguntaIdioma;
using preparacao::preparaAudio;
using transcricao::Espera;
using transcricao::Fim;
using transcricao::falaTempoCobrado;
using transcricao::transcreve;

namespace {

const std::string kConvertaPeloNome = "; para convertê-lo de novo, converta só esse arquivo, pelo nome.";

// True only when both paths can be stat'ed and share device and inode. This way a text name that
// is the recording itself, such as a recording already named with ".txt", is not taken for someone
// else's text.
bool ehGravacao(const std::string& caminho, const std::string& gravacao) {
  struct stat a{}, b{};
  return ::stat(caminho.c_str(), &a) == 0 && ::stat(gravacao.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// In a batch, whether this recording was dealt with before, said in one
// line; nothing when it is to be converted. Reads the recording to know it
// (a wait like any other: Esc cancels).
std::optional<Fim> jaFeito(Pedido& pedido, const Espera& espera) {
  const std::string& formatoDasLegendas = pedido.formatoDasLegendas;
  // A false return means the wait was cancelled. An identity still missing after the call is left
  // for the conversion to report.
  if (!transcricao::identifica(pedido.origem, pedido.identidade, espera)) return Fim::Cancelado;
  if (!pedido.identidade) return std::nullopt;  // the conversion says what is wrong with it
  using Estado = transcritos::Feito::Estado;
  const std::vector<transcritos::Feito> feitos = transcritos::feitosDe(*pedido.identidade, pedido.origem);
  auto ha = [&feitos](const std::string& tipo, Estado estado) {
    return std::any_of(feitos.begin(), feitos.end(), [&](const transcritos::Feito& f) {
      return f.tipo == tipo && f.terminado && f.estado == estado;
    });
  };
  if (ha("txt", Estado::Intacto)) {
    // Making them would bill the whole recording again: only when asked by name.
    if (legendas::formatoDe(formatoDasLegendas) && !ha(formatoDasLegendas, Estado::Intacto)) {
      zuvo::sintWriteln("Já convertido, sem legendas.");
      return Fim::JaConvertidoSemLegendas;
    }
    zuvo::sintWriteln("Já convertido.");
    return Fim::JaConvertido;
  }
  if (ha("txt", Estado::Alterado)) {
    zuvo::sintWriteln("O texto deste arquivo foi alterado depois da conversão" + kConvertaPeloNome);
    return Fim::JaConvertido;
  }
  const std::string texto = nomes::caminhoDoTexto(pedido.nome);
  struct stat st{};
  // A regular file at the transcript's name that is not the recording, is unknown to the records
  // and is not ours belongs to someone else. The batch leaves it alone rather than risk writing
  // over it.
  if (::stat(texto.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !ehGravacao(texto, pedido.origem) &&
      transcritos::origemDe(texto, *pedido.identidade) == transcritos::Origem::Desconhecida &&
      !transcritos::ehNosso(texto, *pedido.identidade)) {
    zuvo::sintWriteln("Já existe um texto com o nome deste arquivo" + kConvertaPeloNome);
    return Fim::JaConvertido;
  }
  return std::nullopt;
}

// A name that stands for no one recording: none, or several that only its
// case or accents could tell apart (no guessing which).
void falaNaoAchado(const Item& item) {
  if (item.iguais.empty()) relato::falaNaoEncontrado();
  else zuvo::sintWritelnNomes(nomes::avisoDeIguais(item.iguais.size()) + " ", item.iguais);
}

}  // namespace

Fim converteUma(const reconhecimento::Cliente& cliente, const std::string& gravacao, const std::string& idioma,
                reconhecimento::Cobranca& cobranca, const Espera& espera, bool emLote) {
  bool cancelado = false;
  Espera esta = espera;
  // The wrapper remembers the cancel and still runs the caller's own callback. This lets a false
  // result from preparaAudio be told apart as a cancel or a failure.
  esta.aoCancelar = [&cancelado, antes = espera.aoCancelar] {
    cancelado = true;
    if (antes) antes();
  };
  Pedido pedido;
  pedido.origem = pedido.nome = gravacao;
  pedido.idioma = idioma;
  pedido.formatoDasLegendas = cliente.configuracao().legendas;
  // First of all, so two windows on one folder never both look, find it
  // undone, and both convert it.
  if (!preparacao::tomaTravaDaGravacao(pedido)) return Fim::EmOutraJanela;
  if (emLote) {
    if (const std::optional<Fim> fim = jaFeito(pedido, esta)) return *fim;
  }
  if (!preparaAudio(pedido, esta)) return cancelado ? Fim::Cancelado : Fim::Falhou;
  transcricao::Resultado resultado = transcreve(cliente, pedido, esta);
  // Summed whatever `fim` is, so time billed before a failure or a cancel still shows in the final
  // bill.
  cobranca.soma(resultado.cobranca);
  return resultado.fim;
}

std::vector<Item> itensDe(const std::vector<std::string>& nomes) {
  std::vector<Item> itens;
  for (const std::string& nome : nomes) {
    const std::vector<std::string> achados = nomes::localiza(nome);
    if (achados.empty()) {
      // A name matching no file may be a folder, since localiza accepts only regular files as the
      // last component. Each recording gets exactly one slash: "aulas" with "a.wav" gives
      // "aulas/a.wav".
      if (std::optional<std::string> pasta = escolha::localizaPasta(nome); pasta && nomes::ehPasta(*pasta)) {
        const std::string prefixo = pasta->back() == '/' ? *pasta : *pasta + "/";
        for (const std::string& g : escolha::gravacoesDaPasta(*pasta)) itens.push_back({prefixo + g, true});
        continue;
      }
    }
    // Several matches keep the typed name and carry the candidates; one match uses its path on
    // disk; none keeps the name, marked not found.
    if (achados.size() > 1) itens.push_back({nome, false, achados});
    else itens.push_back(achados.empty() ? Item{nome, false} : Item{achados[0], true});
  }
  return itens;
}

void converte(const reconhecimento::Cliente& cliente, const std::vector<Item>& itens, const Espera& espera) {
  reconhecimento::Cobranca cobranca;
  // A lone item skips the batch's language question and summary; the empty `idioma` leaves the
  // language to converteUma's own menu.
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
  // Asked once for the whole batch; backing out of the menu converts nothing.
  const std::optional<std::string> idioma = perguntaIdioma();
  if (!idioma) return;
  int convertidos = 0, antes = 0, cancelados = 0, emOutraJanela = 0;
  bool semLegendas = false;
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
    const Fim fim = converteUma(cliente, item.nome, *idioma, cobranca, espera, true);
    switch (fim) {
      case Fim::Convertido: ++convertidos; break;
      // Counted as done before, and remembered so that the hint about subtitles is said once at
      // the end.
      case Fim::JaConvertidoSemLegendas: semLegendas = true; [[fallthrough]];
      case Fim::JaConvertido: ++antes; break;
      case Fim::Falhou: comErro.push_back(item.nome); break;
      case Fim::EmOutraJanela: ++emOutraJanela; break;
      case Fim::Cancelado: ++cancelados; break;
    }
    if (fim == Fim::Cancelado) break;  // Esc: this file and the rest of the batch
  }
  // Failures counted here include names that were never found, since those were pushed into
  // comErro too.
  std::string resumo = "Arquivos convertidos: " + std::to_string(convertidos) + ". Já convertidos antes: " +
                       std::to_string(antes) + ". Com erro: " + std::to_string(comErro.size()) + ".";
  if (cancelados > 0) resumo += " Cancelados: " + std::to_string(cancelados) + ".";
  if (emOutraJanela > 0) resumo += " Convertidos em outra janela: " + std::to_string(emOutraJanela) + ".";
  zuvo::sintWriteln(resumo);
  if (!comErro.empty()) zuvo::sintWritelnNomes("Com erro: ", comErro);
  if (semLegendas)
    zuvo::sintWriteln("Para gerar as legendas de um arquivo já convertido, converta só esse arquivo, pelo nome.");
  falaTempoCobrado(cobranca);
}

}  // namespace lote
