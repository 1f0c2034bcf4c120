#include "comum/falha.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace comum {

const char* nomeDoTipo(TipoDeFalha tipo) {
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

std::string tipoDaFalha(const std::exception& e) {
  if (const auto* falha = dynamic_cast<const Falha*>(&e)) return nomeDoTipo(falha->tipo);
  int estado = 0;
  std::unique_ptr<char, decltype(&std::free)> nome(
      abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &estado), &std::free);
  return estado == 0 && nome ? nome.get() : typeid(e).name();
}

}  // namespace comum
