/*
 * Turns failure kinds into names for the log and words for the user, and sorts any std::exception:
 * a Falha by its kind, anything else by its demangled type name or, for the user, by a fixed
 * phrase.
 */
#include "comum/falha.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <typeinfo>

namespace comum {

const char* nomeDoTipo(TipoDeFalha tipo) {
  // Every kind has its case and there is no default, so a compiler warning on switch coverage can
  // point at a kind added to TipoDeFalha but not here.
  switch (tipo) {
    case TipoDeFalha::Cancelado: return "Cancelado";
    case TipoDeFalha::ChaveAusente: return "ChaveAusente";
    case TipoDeFalha::ErroDeArquivo: return "ErroDeArquivo";
    case TipoDeFalha::ErroDeAudio: return "ErroDeAudio";
    case TipoDeFalha::ErroDeCodificacao: return "ErroDeCodificacao";
    case TipoDeFalha::ErroDeConexao: return "ErroDeConexao";
    case TipoDeFalha::ErroDoServico: return "ErroDoServico";
    case TipoDeFalha::ErroDoTerminal: return "ErroDoTerminal";
    case TipoDeFalha::NadaReconhecido: return "NadaReconhecido";
    case TipoDeFalha::NomeTomado: return "NomeTomado";
    case TipoDeFalha::RegistroDanificado: return "RegistroDanificado";
    case TipoDeFalha::RespostaInvalida: return "RespostaInvalida";
    case TipoDeFalha::TempoEsgotado: return "TempoEsgotado";
  }
  // Only a value cast from outside the enumeration reaches here.
  return "Falha";
}

const char* palavrasDoTipo(TipoDeFalha tipo) {
  switch (tipo) {
    case TipoDeFalha::Cancelado: return "cancelado pelo usuário";
    case TipoDeFalha::ChaveAusente: return "falta a chave do serviço";
    case TipoDeFalha::ErroDeArquivo: return "falha ao ler ou gravar um arquivo";
    case TipoDeFalha::ErroDeAudio: return "falha no áudio";
    case TipoDeFalha::ErroDeCodificacao: return "falha na codificação do texto";
    case TipoDeFalha::ErroDeConexao: return "falha de rede";
    case TipoDeFalha::ErroDoServico: return "falha do serviço";
    case TipoDeFalha::ErroDoTerminal: return "falha no terminal";
    case TipoDeFalha::NadaReconhecido: return "nenhuma fala reconhecida";
    case TipoDeFalha::NomeTomado: return "o nome já é de outro arquivo";
    case TipoDeFalha::RegistroDanificado: return "registro de progresso danificado";
    case TipoDeFalha::RespostaInvalida: return "resposta do serviço ilegível";
    case TipoDeFalha::TempoEsgotado: return "tempo esgotado";
  }
  // As in nomeDoTipo, only a value outside the enumeration falls through.
  return "falha";
}

std::string tipoDaFalha(const std::exception& e) {
  // dynamic_cast finds a Falha behind the std::exception reference, so its kind is reported rather
  // than the runtime_error type name.
  if (const auto* falha = dynamic_cast<const Falha*>(&e)) return nomeDoTipo(falha->tipo);
  int estado = 0;
  // __cxa_demangle returns memory from malloc, so the unique_ptr frees it on every path; estado 0
  // means it succeeded, and otherwise the raw typeid name is returned.
  std::unique_ptr<char, decltype(&std::free)> nome(
      abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &estado), &std::free);
  return estado == 0 && nome ? nome.get() : typeid(e).name();
}

std::string falhaEmPalavras(const std::exception& e) {
  if (const auto* falha = dynamic_cast<const Falha*>(&e)) return palavrasDoTipo(falha->tipo);
  // std::bad_alloc is the one failure outside Falha given its own words.
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "falta de memória";
  return "falha inesperada no programa";
}

}  // namespace comum
