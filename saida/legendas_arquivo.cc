/*
 * Keeps one subtitle file across a conversion's parts. retoma, or else the first acrescenta,
 * starts it. acrescenta shifts a part's word times to the recording's clock and takes, from
 * conteudo_, the end that monta must not start before and the number formata counts from. retoma
 * rebuilds conteudo_ from the bytes already on disk.
 */
#include "saida/legendas_arquivo.h"

#include <utility>

namespace legendas {

Formato formatoDoCaminho(const std::string& caminho) {
  return caminho.size() >= 4 && caminho.compare(caminho.size() - 4, 4, ".vtt") == 0 ? Formato::Vtt : Formato::Srt;
}

Arquivo::Arquivo(transcrito::Escritor escritor, retomavel::Progresso* progresso)
    : formato_(formatoDoCaminho(escritor.caminho())),
      arquivo_(std::move(escritor), progresso, retomavel::Qual::Legendas) {}

void Arquivo::retoma() {
  arquivo_.retoma();
  conteudo_ = conteudoDe(arquivo_.escrito());
  iniciado_ = true;
}

void Arquivo::acrescenta(const std::vector<reconhecimento::Palavra>& palavras, long long inicioDaParteMs) {
  // A part starting at 60000 ms moves a word at 1.2 s to 61.2 s.
  std::vector<reconhecimento::Palavra> naGravacao = palavras;
  for (reconhecimento::Palavra& p : naGravacao) {
    p.inicioUs += inicioDaParteMs * 1000;
    p.fimUs += inicioDaParteMs * 1000;
  }
  const std::vector<Deixa> deixas = monta(naGravacao, conteudo_.fimMs);
  // The header goes out with the first write only; that write happens even without cues, and a
  // later write with no cues writes nothing.
  std::string bytes = iniciado_ ? "" : cabecalho(formato_);
  bytes += formata(deixas, formato_, conteudo_.deixas + 1);
  if (iniciado_ && bytes.empty()) return;  // a part without speech
  arquivo_.acrescentaBytes(bytes);
  iniciado_ = true;
  conteudo_.deixas += static_cast<int>(deixas.size());
  if (!deixas.empty()) conteudo_.fimMs = deixas.back().fimMs;
}

}  // namespace legendas
