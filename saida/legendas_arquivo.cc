#include "converter/legendas_arquivo.h"

#include "converter/nomes.h"

namespace legendas {

namespace {

Formato formatoDoNome(const std::string& caminho) {
  return caminho.size() >= 4 && caminho.compare(caminho.size() - 4, 4, ".vtt") == 0 ? Formato::Vtt : Formato::Srt;
}

}  // namespace

Arquivo::Arquivo(const pedido::Pedido& pedido, const std::optional<origens::Gravacao>& gravacao)
    : formato_(formatoDoNome(pedido.legendas)),
      escritor_(pedido.legendas, nomes::caminhoCom(pedido.nome, extensao(formatoDoNome(pedido.legendas))),
                {pedido.origem, pedido.leitura}, gravacao) {}

void Arquivo::retoma(long long manter) {
  escritor_.retoma(manter);
  conteudo_ = conteudoDe(escritor_.escrito());
  iniciado_ = true;
}

void Arquivo::acrescenta(const std::vector<reconhecimento::Palavra>& palavras, long long inicioDaParteMs) {
  std::vector<reconhecimento::Palavra> naGravacao = palavras;
  for (reconhecimento::Palavra& p : naGravacao) {
    p.inicioUs += inicioDaParteMs * 1000;
    p.fimUs += inicioDaParteMs * 1000;
  }
  const std::vector<Deixa> deixas = monta(naGravacao, conteudo_.fimMs);
  std::string bytes = iniciado_ ? "" : cabecalho(formato_);
  bytes += formata(deixas, formato_, conteudo_.deixas + 1);
  if (iniciado_ && bytes.empty()) return;  // a part without speech
  escritor_.acrescentaBytes(bytes);
  iniciado_ = true;
  conteudo_.deixas += static_cast<int>(deixas.size());
  if (!deixas.empty()) conteudo_.fimMs = deixas.back().fimMs;
}

}  // namespace legendas
