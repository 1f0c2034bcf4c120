/*
 * Writes a subtitle file part by part through escritor_. When a record is wanted and the state
 * folder is usable, it also keeps a progress record so an interrupted conversion can pick up where
 * it stopped. The constructor builds base_ from the request. confere checks an existing record
 * against the recording, the language, the part and the file on disk, and then retoma or recomeca
 * follows. acrescenta adds each part's cues and parteFeita records that part. antesDeGravar
 * updates the record through the writer's antes hook, and apaga removes it. While ativo_ is false,
 * every record step returns early.
 */
#include "converter/legendas_arquivo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "comum/caminhos.h"
#include "comum/descritor.h"
#include "comum/falha.h"
#include "converter/nomes.h"
#include "converter/relato.h"
#include "estado/pasta.h"
#include "estado/resumo.h"
#include "estado/transcritos.h"

using comum::Falha;
using comum::TipoDeFalha;

namespace legendas {

using relato::registraNoLog;

namespace {

// Only an exact, case-sensitive ".vtt" ending gives Vtt; "x.VTT" or a name with no extension gives
// Srt.
Formato formatoDoNome(const std::string& caminho) {
  return caminho.size() >= 4 && caminho.compare(caminho.size() - 4, 4, ".vtt") == 0 ? Formato::Vtt : Formato::Srt;
}

}  // namespace

Arquivo::Arquivo(const pedido::Pedido& pedido, bool comRegistro)
    : formato_(formatoDoNome(pedido.legendas)),
      escritor_(pedido.legendas, nomes::caminhoCom(pedido.nome, extensao(formatoDoNome(pedido.legendas))),
                {pedido.origem, pedido.leitura}) {
  // The hook captures this, so it refers to this object only as long as the object stays where it
  // was built.
  escritor_.antes = [this](const std::string& caminho, std::string_view mantidos, std::string_view novos) {
    antesDeGravar(caminho, mantidos, novos);
  };
  if (!comRegistro || !estado::pastaSePossivel()) return;
  // Failures of the record cost a line in the log and the chance to pick
  // up later, never the subtitles.
  try {
    std::optional<progresso::Retrato> gravacao = progresso::retratoDe(pedido.origem);
    // retratoDe returns nothing for anything that is not a regular file; throwing here sends that
    // case to the log below.
    if (!gravacao) throw Falha(TipoDeFalha::ErroDeArquivo, pedido.origem + " não é um arquivo comum.");
    base_.gravacao = *gravacao;
    base_.resumoDaGravacao = progresso::resumoDaGravacao(pedido.origem);
    base_.idioma = pedido.idioma;
    base_.texto = comum::absoluto(pedido.legendas);
    // For an MP3, the WAV actually read is recorded too.
    if (pedido.mp3) base_.wav = progresso::retratoDe(pedido.leitura);
    ativo_ = true;
  } catch (const std::exception& e) {
    registraNoLog("Sem registro de progresso para " + pedido.legendas, e);
  }
}

bool Arquivo::confere(int parte) {
  if (!ativo_) return false;
  try {
    std::optional<progresso::Registro> r = progresso::le(base_.texto);
    if (!r) return false;
    // existe_ is set once any record is read, even one that does not match, so apaga can later
    // remove a stale record.
    existe_ = true;
    if (r->parte != parte || r->gravacao != base_.gravacao || r->resumoDaGravacao != base_.resumoDaGravacao ||
        r->idioma != base_.idioma)
      return false;
    const std::string& caminho = escritor_.caminho();
    struct stat st{};
    if (::stat(caminho.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const comum::Descritor f(::open(caminho.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!f.aberto()) return false;
    std::optional<transcritos::Identidade> id = transcritos::identidadeDe(f.fd(), caminho);
    // The file on disk must still pass progresso::textoConfere at its current size, or the
    // conversion starts over.
    if (!id || !progresso::textoConfere(caminho, f.fd(), id->tamanho)) return false;
    // feitas_ and tamanhoFeito_ take the record's values only after every check has passed.
    feitas_ = r->parte;
    tamanhoFeito_ = r->tamanhoDoTexto;
    return true;
  } catch (const std::exception& e) {
    registraNoLog("Registro de progresso das legendas", e);
    return false;
  }
}

void Arquivo::retoma() {
  escritor_.retoma(tamanhoFeito_);
  // conteudo_ is rebuilt from the bytes already written, so cue numbers and end times carry on
  // from them.
  conteudo_ = conteudoDe(escritor_.escrito());
  iniciado_ = true;
}

void Arquivo::recomeca() {
  feitas_ = 0;
  tamanhoFeito_ = 0;
}

void Arquivo::acrescenta(const std::vector<reconhecimento::Palavra>& palavras, long long inicioDaParteMs) {
  std::vector<reconhecimento::Palavra> naGravacao = palavras;
  for (reconhecimento::Palavra& p : naGravacao) {
    // Part-relative times become recording times in microseconds: a part starting at 60000 ms
    // moves a word at 1500000 us to 61500000 us.
    p.inicioUs += inicioDaParteMs * 1000;
    p.fimUs += inicioDaParteMs * 1000;
  }
  const std::vector<Deixa> deixas = monta(naGravacao, conteudo_.fimMs);
  // The header is written only before the first write, so the first part writes it even when
  // nobody speaks.
  std::string bytes = iniciado_ ? "" : cabecalho(formato_);
  bytes += formata(deixas, formato_, conteudo_.deixas + 1);
  if (iniciado_ && bytes.empty()) return;  // a part without speech
  escritor_.acrescentaBytes(bytes);
  iniciado_ = true;
  conteudo_.deixas += static_cast<int>(deixas.size());
  if (!deixas.empty()) conteudo_.fimMs = deixas.back().fimMs;
}

void Arquivo::grava(const progresso::Registro& r) {
  try {
    progresso::grava(r);
    existe_ = true;
  } catch (const std::exception& e) {
    registraNoLog("Não foi possível registrar o progresso das legendas", e);
    // A failed record write turns records off for the rest of this file; the subtitles keep being
    // written.
    ativo_ = false;
  }
}

void Arquivo::antesDeGravar(const std::string& caminho, std::string_view mantidos, std::string_view novos) {
  if (!ativo_) return;
  try {
    const std::string absoluto = comum::absoluto(caminho);
    // If the path about to be written differs from the recorded one, the old record is removed and
    // the record follows the new path.
    if (absoluto != base_.texto) {  // the name was taken meanwhile: the record follows the file
      apaga();
      base_.texto = absoluto;
    }
  } catch (const std::exception& e) {
    registraNoLog("Não foi possível registrar o progresso das legendas", e);
    ativo_ = false;
    return;
  }
  progresso::Registro r = base_;
  r.tamanhoDoTexto = static_cast<long long>(mantidos.size());
  // The finished part count is kept only when the kept bytes equal the size at the last finished
  // part: with tamanhoFeito_ 1200, 1200 kept bytes keep feitas_, while 900 give 0.
  r.parte = static_cast<long long>(mantidos.size()) == tamanhoFeito_ ? feitas_ : 0;
  r.resumoDoTexto = estado::resumo(mantidos);
  r.pendente = std::string(novos);
  grava(r);
}

void Arquivo::parteFeita(int parte) {
  feitas_ = parte;
  // Both values are updated before the ativo_ check, so antesDeGravar compares against the latest
  // part.
  tamanhoFeito_ = static_cast<long long>(escritor_.escrito().size());
  if (!ativo_) return;
  progresso::Registro r = base_;
  r.parte = parte;
  r.tamanhoDoTexto = tamanhoFeito_;
  r.resumoDoTexto = estado::resumo(escritor_.escrito());
  grava(r);
}

void Arquivo::apaga() {
  // Nothing is removed unless a record was read or written during this run.
  if (!existe_) return;
  progresso::apaga(base_.texto);
  existe_ = false;
}

}  // namespace legendas
