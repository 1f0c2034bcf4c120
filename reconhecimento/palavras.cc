#include "reconhecimento/palavras.h"

#include <nlohmann/json.hpp>

#include "comum/falha.h"

using comum::Falha;
using comum::TipoDeFalha;

namespace reconhecimento::palavras {

std::optional<long long> microssegundos(const std::string& duracao) {
  // By hand: strtod follows the locale's decimal comma.
  if (duracao.size() < 2 || duracao.back() != 's') return std::nullopt;
  const std::string texto = duracao.substr(0, duracao.size() - 1);
  const std::size_t ponto = texto.find('.');
  const std::string inteira = texto.substr(0, ponto);
  const std::string fracao = ponto == std::string::npos ? "" : texto.substr(ponto + 1);
  auto digitos = [](const std::string& s) {
    return s.find_first_not_of("0123456789") == std::string::npos;
  };
  if ((inteira.empty() && fracao.empty()) || inteira.size() > 9 || fracao.size() > 9 || !digitos(inteira) ||
      !digitos(fracao))
    return std::nullopt;
  long long us = inteira.empty() ? 0 : std::stoll(inteira) * 1000000;
  const std::string nanos = (fracao + "000000000").substr(0, 9);
  us += (std::stoll(nanos) + 500) / 1000;
  return us;
}

void le(const nlohmann::json& alternativa, std::vector<Palavra>& saida) {
  if (!alternativa.is_object() || !alternativa.contains("words")) return;
  auto ilegivel = [] {
    return Falha(TipoDeFalha::RespostaInvalida, "A resposta do serviço de reconhecimento não pôde ser lida.");
  };
  const nlohmann::json& palavras = alternativa["words"];
  if (!palavras.is_array()) throw ilegivel();
  for (const nlohmann::json& p : palavras) {
    if (!p.is_object() || !p.contains("word") || !p["word"].is_string()) throw ilegivel();
    Palavra palavra;
    palavra.texto = p["word"].get<std::string>();
    // Google leaves out a time of zero.
    auto tempo = [&](const char* nome) -> long long {
      if (!p.contains(nome)) return 0;
      if (!p[nome].is_string()) throw ilegivel();
      std::optional<long long> us = microssegundos(p[nome].get<std::string>());
      if (!us) throw ilegivel();
      return *us;
    };
    palavra.inicioUs = tempo("startTime");
    palavra.fimUs = std::max(palavra.inicioUs, tempo("endTime"));
    saida.push_back(std::move(palavra));
  }
}

long long emMicrossegundos(std::size_t amostra, int taxa) {
  // Whole seconds apart, so a long recording cannot overflow.
  const long long n = static_cast<long long>(amostra);
  return n / taxa * 1000000 + (n % taxa) * 1000000 / taxa;
}

}  // namespace reconhecimento::palavras
