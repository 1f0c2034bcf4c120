#include "converter/retomada.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <exception>
#include <optional>

#include "comum/caminhos.h"
#include "comum/descritor.h"
#include "comum/falha.h"
#include "console/zuvo.h"
#include "converter/relato.h"
#include "estado/pasta.h"
#include "estado/resumo.h"
#include "estado/transcritos.h"

using comum::Falha;
using comum::TipoDeFalha;
using relato::registraNoLog;

namespace retomada {

RegistroDeProgresso::RegistroDeProgresso(const pedido::Pedido& pedido, int partes) : pedido_(pedido), partes_(partes) {
  if (!estado::pastaSePossivel()) return;
  try {
    texto_ = comum::absoluto(pedido.novoCaminho);
    std::optional<progresso::Retrato> gravacao = progresso::retratoDe(pedido.origem);
    if (!gravacao) throw Falha(TipoDeFalha::ErroDeArquivo, pedido.origem + " não é um arquivo comum.");
    base_.gravacao = *gravacao;
    base_.resumoDaGravacao = progresso::resumoDaGravacao(pedido.origem);
    base_.idioma = pedido.idioma;
    base_.texto = texto_;
    if (pedido.mp3) base_.wav = progresso::retratoDe(pedido.leitura);
    base_.legendas = pedido.legendas.empty() ? "" : pedido.formatoDasLegendas;
    ativo_ = true;
  } catch (const std::exception& e) {
    registraNoLog("Sem registro de progresso para " + pedido.novoCaminho, e);
  }
}

int RegistroDeProgresso::parteAnterior() {
  if (!ativo_) return 0;
  try {
    std::optional<progresso::Registro> r;
    try {
      r = progresso::le(texto_);
    } catch (const Falha& f) {
      if (f.tipo == TipoDeFalha::RegistroDanificado) progresso::apaga(texto_);
      throw;
    }
    if (!r) return 0;
    existe_ = true;
    if (r->parte > partes_) {
      progresso::apaga(texto_);
      existe_ = false;
      throw Falha(TipoDeFalha::RegistroDanificado, "O registro de progresso de " + texto_ + " diz que a parte " +
                                                       std::to_string(r->parte) + " foi convertida, mas a gravação tem " +
                                                       std::to_string(partes_) + " partes; foi descartado.");
    }
    if (r->parte == 0 || r->gravacao != base_.gravacao || r->resumoDaGravacao != base_.resumoDaGravacao ||
        r->idioma != base_.idioma || r->legendas != base_.legendas)
      return 0;
    if (!textoConfere()) return 0;
    feitas_ = r->parte;
    tamanhoFeito_ = r->tamanhoDoTexto;
    return r->parte;
  } catch (const std::exception& e) {
    registraNoLog("Registro de progresso", e);
    return 0;
  }
}

void RegistroDeProgresso::recomeca() {
  feitas_ = 0;
  tamanhoFeito_ = 0;
}

void RegistroDeProgresso::antesDeGravar(const std::string& caminho, std::string_view mantidos,
                                        std::string_view novos) {
  if (!ativo_) return;
  try {
    const std::string absoluto = comum::absoluto(caminho);
    if (absoluto != texto_) {  // the name was taken meanwhile: the record follows the text
      apaga();
      texto_ = base_.texto = absoluto;
    }
    progresso::Registro r = base_;
    r.tamanhoDoTexto = static_cast<long long>(mantidos.size());
    // Kept bytes short of the parts done (the text moved to a new name)
    // leave nothing to continue from.
    r.parte = static_cast<long long>(mantidos.size()) == tamanhoFeito_ ? feitas_ : 0;
    r.resumoDoTexto = estado::resumo(mantidos);
    r.pendente = std::string(novos);
    progresso::grava(r);
    existe_ = true;
  } catch (const std::exception& e) {
    registraNoLog("Não foi possível registrar o progresso", e);
    ativo_ = false;
  }
}

void RegistroDeProgresso::parteFeita(int parte, std::string_view escrito) {
  feitas_ = parte;
  tamanhoFeito_ = static_cast<long long>(escrito.size());
  if (!ativo_) return;
  try {
    progresso::Registro r = base_;
    r.parte = parte;
    r.tamanhoDoTexto = static_cast<long long>(escrito.size());
    r.resumoDoTexto = estado::resumo(escrito);
    progresso::grava(r);
    existe_ = true;
  } catch (const std::exception& e) {
    registraNoLog("Não foi possível registrar o progresso", e);
    ativo_ = false;
  }
}

void RegistroDeProgresso::apaga() {
  if (!existe_) return;
  progresso::apaga(texto_);
  existe_ = false;
}

void RegistroDeProgresso::indicaComoContinuar() const {
  if (existe_ && feitas_ > 0) zuvo::sintWriteln("Para continuar de onde parou, converta o mesmo arquivo de novo.");
}

bool RegistroDeProgresso::textoConfere() const {
  struct stat st{};
  if (::stat(pedido_.novoCaminho.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const comum::Descritor f(::open(pedido_.novoCaminho.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!f.aberto()) return false;
  std::optional<transcritos::Identidade> id = transcritos::identidadeDe(f.fd(), pedido_.novoCaminho);
  return id && progresso::textoConfere(pedido_.novoCaminho, f.fd(), id->tamanho);
}

Decisao perguntaSeContinua(int parte) {
  for (;;) {
    zuvo::sintWriteln("A conversão anterior deste arquivo parou depois da parte " + std::to_string(parte) +
                      ". Deseja continuar de onde parou?");
    zuvo::Tecla tecla = zuvo::sintReadKey();
    if (tecla == "s") return Decisao::Continua;
    if (tecla == "n") return Decisao::Recomeca;
    if (tecla == zuvo::ESC) return Decisao::Desiste;
    zuvo::sintWriteln("Opção inválida.");
  }
}

}  // namespace retomada
