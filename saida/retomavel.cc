#include "saida/retomavel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <optional>

#include "comum/caminhos.h"
#include "comum/descritor.h"
#include "comum/falha.h"
#include "comum/log.h"
#include "estado/pasta.h"
#include "estado/resumo.h"
#include "estado/transcritos.h"

using comum::Falha;
using comum::TipoDeFalha;
using comum::registraNoLog;

namespace retomavel {

namespace {

progresso::Escrito vazio(const std::string& caminho) { return {comum::absoluto(caminho), 0, estado::Resumo().hex(), ""}; }

}  // namespace

Progresso::Progresso(const Conversao& conversao, int partes, const std::optional<origens::Gravacao>& gravacao)
    : partes_(partes) {
  if (!estado::pastaSePossivel() || !gravacao) return;
  try {
    std::optional<progresso::Retrato> retrato = progresso::retratoDe(conversao.origem);
    if (!retrato) throw Falha(TipoDeFalha::ErroDeArquivo, conversao.origem + " não é um arquivo comum.");
    registro_.gravacao = *retrato;
    registro_.resumoDaGravacao = gravacao->resumo;
    registro_.idioma = conversao.idioma;
    registro_.texto = vazio(conversao.texto);
    if (!conversao.legendas.empty()) {
      registro_.legendas = conversao.formatoDasLegendas;
      registro_.dasLegendas = vazio(conversao.legendas);
    }
    if (conversao.mp3) registro_.wav = progresso::retratoDe(conversao.leitura);
    ativo_ = true;
  } catch (const std::exception& e) {
    registraNoLog("Sem registro de progresso para " + conversao.texto, e);
  }
}

int Progresso::parteAnterior() {
  if (!ativo_) return 0;
  try {
    std::optional<progresso::Registro> r;
    try {
      r = progresso::le(registro_.texto.caminho);
    } catch (const Falha& f) {
      if (f.tipo == TipoDeFalha::RegistroDanificado) progresso::apaga(registro_.texto.caminho);
      throw;
    }
    if (!r) return 0;
    existe_ = true;
    if (r->parte > partes_) {
      apaga();
      throw Falha(TipoDeFalha::RegistroDanificado, "O registro de progresso de " + registro_.texto.caminho +
                                                       " diz que a parte " + std::to_string(r->parte) +
                                                       " foi convertida, mas a gravação tem " +
                                                       std::to_string(partes_) + " partes; foi descartado.");
    }
    if (r->gravacao != registro_.gravacao || r->resumoDaGravacao != registro_.resumoDaGravacao) return 0;
    // Until each is written again, the files of that run keep their record:
    // it is what still knows them for ours.
    registro_.texto = r->texto;
    const bool mesmasLegendas = !r->legendas.empty() && r->legendas == registro_.legendas &&
                                r->dasLegendas.caminho == registro_.dasLegendas.caminho;
    if (mesmasLegendas) {
      registro_.dasLegendas = r->dasLegendas;
    } else if (!r->legendas.empty()) {
      removeSeIntacto(r->dasLegendas);  // subtitles nobody will finish
    }
    if (r->parte == 0 || r->idioma != registro_.idioma || r->legendas != registro_.legendas) return 0;
    if (!confere(r->texto)) return 0;
    if (!registro_.legendas.empty() && (!mesmasLegendas || !confere(r->dasLegendas))) return 0;
    feitas_ = registro_.parte = r->parte;
    feitoTexto_ = r->texto.tamanho;
    feitoLegendas_ = mesmasLegendas ? r->dasLegendas.tamanho : 0;
    return r->parte;
  } catch (const std::exception& e) {
    registraNoLog("Registro de progresso", e);
    return 0;
  }
}

void Progresso::recomeca() {
  feitas_ = 0;
  registro_.parte = 0;
  feitoTexto_ = feitoLegendas_ = 0;
}

void Progresso::antesDeGravar(Qual qual, const std::string& caminho, std::string_view mantidos,
                              std::string_view novos) {
  if (!ativo_) return;
  try {
    progresso::Escrito& e = escrito(qual);
    const std::string absoluto = comum::absoluto(caminho);
    // The name was taken meanwhile: the record follows the transcript.
    const std::string antes = qual == Qual::Texto && absoluto != e.caminho ? e.caminho : "";
    e = {absoluto, static_cast<long long>(mantidos.size()), estado::resumo(mantidos), std::string(novos)};
    // Kept bytes short of the parts done (the file moved to a new name)
    // leave nothing to continue from.
    if (static_cast<long long>(mantidos.size()) != feito(qual)) registro_.parte = 0;
    grava(antes);
  } catch (const std::exception& e) {
    registraNoLog("Não foi possível registrar o progresso", e);
    ativo_ = false;
  }
}

void Progresso::parteFeita(int parte) {
  feitas_ = parte;
  for (Qual qual : {Qual::Texto, Qual::Legendas}) {
    const Arquivo* arquivo = arquivos_[static_cast<int>(qual)];
    feito(qual) = arquivo ? static_cast<long long>(arquivo->escrito().size()) : 0;
  }
  if (!ativo_) return;
  registro_.parte = parte;
  for (Qual qual : {Qual::Texto, Qual::Legendas}) {
    const Arquivo* arquivo = arquivos_[static_cast<int>(qual)];
    if (qual == Qual::Legendas && registro_.legendas.empty()) continue;
    progresso::Escrito& e = escrito(qual);
    e.tamanho = feito(qual);
    e.resumo = estado::resumo(arquivo ? std::string_view(arquivo->escrito()) : std::string_view());
    e.pendente.clear();
  }
  grava();
}

void Progresso::grava(const std::string& antes) {
  try {
    progresso::grava(registro_, antes);
    existe_ = true;
  } catch (const std::exception& e) {
    registraNoLog("Não foi possível registrar o progresso", e);
    ativo_ = false;
  }
}

void Progresso::apaga() {
  if (!existe_) return;
  progresso::apaga(registro_.texto.caminho);
  existe_ = false;
}

bool Progresso::confere(const progresso::Escrito& escrito) const {
  const comum::Descritor f = comum::abreParaLerSemEsperar(escrito.caminho);
  struct stat st{};
  if (!f.aberto() || ::fstat(f.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return progresso::confere(escrito, f.fd(), st.st_size);
}

void Progresso::removeSeIntacto(const progresso::Escrito& escrito) const {
  try {
    const comum::Descritor f = comum::abreParaLerSemEsperar(escrito.caminho);
    struct stat aberto{}, agora{};
    if (!f.aberto() || ::fstat(f.fd(), &aberto) != 0 || !S_ISREG(aberto.st_mode) ||
        !progresso::confere(escrito, f.fd(), aberto.st_size))
      return;  // edited: the user's now
    // Still the very file checked, not one put there since.
    if (::lstat(escrito.caminho.c_str(), &agora) != 0 || agora.st_dev != aberto.st_dev || agora.st_ino != aberto.st_ino)
      return;
    if (::unlink(escrito.caminho.c_str()) == 0) transcritos::esquece(escrito.caminho);
  } catch (const std::exception& e) {
    registraNoLog("Não foi possível apagar as legendas incompletas " + escrito.caminho, e);
  }
}

Arquivo::Arquivo(transcrito::Escritor escritor, Progresso* progresso, Qual qual)
    : escritor_(std::move(escritor)), progresso_(progresso), qual_(qual) {
  if (!progresso_) return;
  progresso_->arquivos_[static_cast<int>(qual_)] = this;
  escritor_.antes = [this](const std::string& caminho, std::string_view mantidos, std::string_view novos) {
    progresso_->antesDeGravar(qual_, caminho, mantidos, novos);
  };
}

Arquivo::~Arquivo() {
  if (progresso_ && progresso_->arquivos_[static_cast<int>(qual_)] == this)
    progresso_->arquivos_[static_cast<int>(qual_)] = nullptr;
}

void Arquivo::retoma() { escritor_.retoma(progresso_ ? progresso_->feito(qual_) : 0); }

}  // namespace retomavel
