#include "reconhecimento/palavras.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "comum/falha.h"
#include "reconhecimento/duracao_json.h"

using comum::Falha;
using comum::TipoDeFalha;

namespace reconhecimento::palavras {

std::optional<long long> microssegundos(const std::string& duracao) {
  const std::optional<long long> ns = duracao_json::nanossegundos(duracao);
  if (!ns) return std::nullopt;
  return (*ns + 500) / 1000;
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
      if (!p[nome].is_string()) return kTempoIlegivel;
      return microssegundos(p[nome].get<std::string>()).value_or(kTempoIlegivel);
    };
    palavra.inicioUs = tempo("startTime");
    palavra.fimUs = tempo("endTime");
    saida.push_back(std::move(palavra));
  }
}

int conserta(std::vector<Palavra>& palavras, long long duracaoUs) {
  if (palavras.empty()) return 0;
  // Starts and ends in the order they were spoken: s0 e0 s1 e1 ...
  std::vector<long long> tempos;
  tempos.reserve(palavras.size() * 2);
  for (const Palavra& p : palavras) {
    tempos.push_back(p.inicioUs);
    tempos.push_back(p.fimUs);
  }
  auto bom = [&](std::size_t k) { return tempos[k] >= 0 && tempos[k] <= duracaoUs + kFolgaUs; };
  const std::size_t n = tempos.size();
  std::vector<long long> antes(n, kTempoIlegivel), depois(n, kTempoIlegivel);
  for (std::size_t k = 1; k < n; ++k) antes[k] = bom(k - 1) ? tempos[k - 1] : antes[k - 1];
  for (std::size_t k = n - 1; k-- > 0;) depois[k] = bom(k + 1) ? tempos[k + 1] : depois[k + 1];
  int trocados = 0;
  std::vector<long long> novos(tempos);
  for (std::size_t k = 0; k < n; ++k) {
    if (bom(k)) continue;
    ++trocados;
    // Words are short: the word's own other time first. Then a start joins
    // the word before and an end the word after, so the word fills the gap.
    const bool inicio = k % 2 == 0;
    const std::size_t par = inicio ? k + 1 : k - 1;
    const long long primeiro = inicio ? antes[k] : depois[k];
    const long long segundo = inicio ? depois[k] : antes[k];
    novos[k] = bom(par) ? tempos[par] : primeiro >= 0 ? primeiro : segundo >= 0 ? segundo : inicio ? 0 : duracaoUs;
  }
  for (std::size_t i = 0; i < palavras.size(); ++i) {
    palavras[i].inicioUs = std::min(novos[2 * i], duracaoUs);
    palavras[i].fimUs = std::max(palavras[i].inicioUs, std::min(novos[2 * i + 1], duracaoUs));
  }
  return trocados;
}

long long emMicrossegundos(std::size_t amostra, int taxa) {
  // Whole seconds apart, so a long recording cannot overflow.
  const long long n = static_cast<long long>(amostra);
  return n / taxa * 1000000 + (n % taxa) * 1000000 / taxa;
}

}  // namespace reconhecimento::palavras
