/*
 * The Cliente entry points check their input and then hand each run to an Execucao built over the
 * client's shared Memoria and a fresh Envios. Log lines go through registra. Failures are
 * classified by their dynamic type.
 */
#include "reconhecimento/reconhecimento.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>

#include "reconhecimento/envio_http.h"
#include "reconhecimento/execucao.h"
#include "reconhecimento/leitura.h"
#include "reconhecimento/recusas.h"

namespace reconhecimento {

void registra(const Configuracao& cfg, const std::string& linha) {
  // When the callback is set it takes every line and nothing goes to stderr. Otherwise each line
  // is flushed at once, so it appears in order with other console output.
  if (cfg.registra) return cfg.registra(linha);
  std::fprintf(stderr, "%s\n", linha.c_str());
  std::fflush(stderr);
}

bool podeSerDoAudio(const std::exception& falha) {
  // AudioRecusado derives from Recusado, so foiRecusado is also true for every exception this
  // accepts.
  return dynamic_cast<const AudioRecusado*>(&falha) != nullptr;
}

bool foiRecusado(const std::exception& falha) { return dynamic_cast<const Recusado*>(&falha) != nullptr; }

Cliente::Cliente(Configuracao configuracao)
    : configuracao_(std::move(configuracao)), memoria_(std::make_shared<Memoria>()) {}

namespace {

// Only the rate and the samples are carried over from the reading.
DadosDeAudio dadosDe(leitura::Audio lido) {
  DadosDeAudio dados;
  dados.taxa = lido.taxa;
  dados.amostras = std::move(lido.amostras);
  return dados;
}

}  // namespace

DadosDeAudio Cliente::grava(const std::string& arquivo) const { return dadosDe(leitura::le(arquivo)); }

DadosDeAudio Cliente::grava(audio::Leitor& leitor) const { return dadosDe(leitura::le(leitor)); }

std::string Cliente::reconhece(const DadosDeAudio& audio, const std::string& idioma,
                               const Progresso& progresso, Cobranca* cobranca) const {
  return reconheceComPalavras(audio, idioma, progresso, cobranca).texto;
}

Cliente::Reconhecido Cliente::reconheceComPalavras(const DadosDeAudio& audio, const std::string& idioma,
                                                   const Progresso& progresso, Cobranca* cobranca) const {
  const Configuracao& cfg = configuracao_;
  // The key is checked first, so a missing key is reported even for bad audio. None of these
  // checks sends anything.
  if (cfg.chave.empty()) throw recusas::semChave(cfg);
  // The bounds are inclusive: 8000 and 48000 pass, while 7999 is a std::invalid_argument rather
  // than a Falha.
  if (audio.taxa < 8000 || audio.taxa > 48000)
    throw std::invalid_argument("reconhece: taxa fora de 8000..48000 Hz");
  if (audio.amostras.empty())
    throw recusas::audioVazio();
  // Each call gets its own Envios, so concurrent calls share only the Memoria.
  envio_http::Envios envios;
  return Execucao(cfg, *memoria_, idioma, progresso, cobranca, nullptr, envios).umaVez(audio);
}

std::optional<FalhaDaParte> Cliente::reconhecePartes(const ProximaParte& proxima, const std::string& idioma,
                                                     const ParteFeita& feita, const Progresso& progresso,
                                                     Cobranca* cobranca, const AndamentoDosPedacos& andamento) const {
  envio_http::Envios envios;
  // Unlike reconheceComPalavras, nothing is checked here before the run starts.
  return Execucao(configuracao_, *memoria_, idioma, progresso, cobranca, &andamento, envios).varias(proxima, feita);
}

}  // namespace reconhecimento
