/*
 * Builds the recognition client's configuration from the program's settings. Most fields are
 * copied directly; the request count is bounded, the settings-file path is filled in when unset,
 * and the phrase list is parsed, with each warning recorded on the configuration.
 */
#include "converter/ajustes_do_servico.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "reconhecimento/frases.h"

namespace falatexo {

reconhecimento::Configuracao configuracaoDe(const configuracao::Ajustes& ajustes) {
  reconhecimento::Configuracao cfg;
  cfg.url = ajustes.enderecoGoogle;
  cfg.chave = ajustes.chaveGoogle;
  // Keeps the count within 1 to 16: 0 becomes 1, and 40 becomes 16.
  cfg.pedidosSimultaneos = std::clamp(ajustes.pedidosSimultaneos, 1, 16);
  cfg.pontuacao = ajustes.pontuacao;
  cfg.modelo = ajustes.modelo;
  // With no file in the settings, the path is computed from the environment through getenv.
  cfg.arquivoDeAjustes = !ajustes.arquivo.empty()
                             ? ajustes.arquivo
                             : configuracao::caminhoDoArquivo([](const char* v) { return std::getenv(v); });
  cfg.legendas = ajustes.legendas;
  cfg.chaveDoAmbiente = ajustes.chaveDoAmbiente;
  cfg.arquivoNaoLido = configuracao::avisoDoNaoLido(ajustes);
  std::vector<std::string> avisos;
  // frases::le appends its warnings to avisos, and each one is then recorded against cfg.
  cfg.frases = frases::le(ajustes.frases, avisos);
  for (const std::string& aviso : avisos) reconhecimento::registra(cfg, aviso);
  return cfg;
}

}  // namespace falatexo
