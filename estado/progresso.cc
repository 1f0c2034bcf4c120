/*
 * Keeps one row per transcript path in the progresso table of the state database and checks files
 * against those rows. le and daGravacao read rows through interpreta, which rejects any
 * out-of-domain value; grava replaces a row inside a transaction; confere decides whether an open
 * file is the recorded transcript or subtitles, possibly cut short while appending. Every query
 * lists columns in kColunas order, so the indices used to read and bind depend on that string.
 */
#include "estado/progresso.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <functional>
#include <vector>

#include "comum/caminhos.h"
#include "comum/erro_sistema.h"
#include "comum/falha.h"
#include "comum/log.h"
#include "estado/base.h"
#include "estado/importacao.h"
#include "estado/resumo.h"

using comum::Falha;
using comum::TipoDeFalha;
using comum::erroDeArquivo;

namespace progresso {

namespace {

// Order is the contract: interpreta reads these as columns 0 to 17, and grava binds them as
// parameters 1 to 18, with quando appended as 19.
const char* const kColunas =
    "texto, gravacao, gravacao_tamanho, gravacao_mtime_ns, gravacao_resumo, idioma, parte, texto_tamanho, "
    "texto_resumo, texto_pendente, legendas, legendas_caminho, legendas_tamanho, legendas_resumo, "
    "legendas_pendente, wav, wav_tamanho, wav_mtime_ns";

[[noreturn]] void danificado(const std::string& texto, const std::string& motivo) {
  throw Falha(TipoDeFalha::RegistroDanificado,
              "O registro de progresso de " + texto + " está danificado: " + motivo + ".");
}

bool absoluto(const std::string& caminho) { return !caminho.empty() && caminho[0] == '/'; }

// Every value in its domain: a record altered by hand or by a fault is
// worth nothing, however little is wrong with it.
Registro interpreta(const estado::Comando& c) {
  Registro r;
  const std::string texto = c.bytes(0);
  // A NULL or negative value damages the record: a texto_tamanho of -1 throws rather than being
  // read as a size.
  auto numero = [&](int coluna, const char* nome) {
    if (c.nulo(coluna) || c.inteiro(coluna) < 0) danificado(texto, std::string(nome) + " inválido");
    return c.inteiro(coluna);
  };
  auto resumo = [&](int coluna, const char* nome) {
    std::string s = c.bytes(coluna);
    if (!estado::ehResumo(s)) danificado(texto, std::string(nome) + " não é um resumo");
    return s;
  };
  r.texto.caminho = texto;
  r.gravacao.caminho = c.bytes(1);
  r.gravacao.tamanho = numero(2, "gravacao_tamanho");
  r.gravacao.mtimeNs = numero(3, "gravacao_mtime_ns");
  r.resumoDaGravacao = c.bytes(4);
  // An older version's digest, until the recording is next read.
  if (!estado::ehResumo(r.resumoDaGravacao) && !estado::ehResumoAntigo(r.resumoDaGravacao))
    danificado(texto, "gravacao_resumo não é um resumo");
  r.idioma = c.bytes(5);
  // Capped at 1 << 30 (1073741824) before narrowing to int, so a stored 5000000000 becomes
  // 1073741824 instead of overflowing.
  r.parte = static_cast<int>(std::min<long long>(numero(6, "parte"), 1 << 30));
  r.texto.tamanho = numero(7, "texto_tamanho");
  r.texto.resumo = resumo(8, "texto_resumo");
  r.texto.pendente = c.bytes(9);
  r.legendas = c.bytes(10);
  if (!absoluto(r.texto.caminho) || !absoluto(r.gravacao.caminho)) danificado(texto, "caminho relativo");
  // Letters and hyphens only, and not empty: "pt-BR" passes, "pt_BR" and "" do not.
  if (r.idioma.empty() ||
      r.idioma.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") != std::string::npos)
    danificado(texto, "idioma inválido");
  // Part 0 means no part done yet, so the text must still be empty.
  if (r.parte == 0 && r.texto.tamanho != 0) danificado(texto, "parte inválida");
  // Subtitle columns are read and checked only when a format is named; otherwise whatever they
  // hold is ignored.
  if (!r.legendas.empty()) {
    if (r.legendas != "srt" && r.legendas != "vtt") danificado(texto, "legendas inválidas");
    r.dasLegendas.caminho = c.bytes(11);
    r.dasLegendas.tamanho = numero(12, "legendas_tamanho");
    r.dasLegendas.resumo = resumo(13, "legendas_resumo");
    r.dasLegendas.pendente = c.bytes(14);
    if (!absoluto(r.dasLegendas.caminho)) danificado(texto, "caminho relativo");
  }
  // A WAV is present exactly when its path column is non-NULL; then its size and time must be
  // valid too.
  if (!c.nulo(15)) {
    r.wav = Retrato{c.bytes(15), numero(16, "wav_tamanho"), numero(17, "wav_mtime_ns")};
    if (!absoluto(r.wav->caminho)) danificado(texto, "caminho relativo");
  }
  return r;
}

void apagaDanificado(sqlite3* db, const std::string& texto) {
  try {
    estado::Comando(db, "DELETE FROM progresso WHERE texto = ?").liga(1, texto).executa();
  } catch (const std::exception& e) {
    comum::registraNoLog("Registro de progresso", e);
  }
}

// Bytes [de, de + n) of an open file; false when they are not all there.
bool leTrecho(int fd, long long de, long long n, const std::string& caminho,
              const std::function<void(const char*, std::size_t)>& usa) {
  // Reads in 256 KiB blocks with pread at explicit offsets, leaving the descriptor's position
  // alone; 600 KiB comes as 256, 256 and 88 KiB.
  std::vector<char> bloco(256 * 1024);
  while (n > 0) {
    const ssize_t lido =
        ::pread(fd, bloco.data(), static_cast<std::size_t>(std::min<long long>(n, static_cast<long long>(bloco.size()))), de);
    if (lido < 0 && errno == EINTR) continue;
    if (lido < 0) throw erroDeArquivo("ler", caminho, errno);
    // End of file before n bytes: the file is shorter than the record says.
    if (lido == 0) return false;
    usa(bloco.data(), static_cast<std::size_t>(lido));
    de += lido;
    n -= lido;
  }
  return true;
}

}  // namespace

// stat follows links: a link to a regular file answers with its target's size and time.
std::optional<Retrato> retratoDe(const std::string& caminho) {
  struct stat st{};
  if (::stat(caminho.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return Retrato{comum::absoluto(caminho), static_cast<long long>(st.st_size),
                 estado::nanossegundos(st.st_mtim)};
}

std::optional<Registro> le(const std::string& texto) {
  sqlite3* db = estado::base();
  if (!db) return std::nullopt;
  estado::Comando c(db, (std::string("SELECT ") + kColunas + " FROM progresso WHERE texto = ?").c_str());
  c.liga(1, texto);
  if (!c.passo()) return std::nullopt;
  return interpreta(c);
}

// The transaction makes dropping the row under the old path and writing the new one a single
// change; an empty antes, or one equal to the new path, deletes nothing.
void grava(const Registro& r, const std::string& antes) {
  sqlite3* db = estado::base();
  if (!db) return;
  estado::Transacao t(db);
  if (!antes.empty() && antes != r.texto.caminho)
    estado::Comando(db, "DELETE FROM progresso WHERE texto = ?").liga(1, antes).executa();
  estado::Comando c(db, (std::string("INSERT OR REPLACE INTO progresso (") + kColunas +
                         ", quando) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                            .c_str());
  c.liga(1, r.texto.caminho)
      .liga(2, r.gravacao.caminho)
      .liga(3, r.gravacao.tamanho)
      .liga(4, r.gravacao.mtimeNs)
      .ligaTexto(5, r.resumoDaGravacao)
      .ligaTexto(6, r.idioma)
      .liga(7, static_cast<long long>(r.parte))
      .liga(8, r.texto.tamanho)
      .ligaTexto(9, r.texto.resumo)
      .liga(10, r.texto.pendente)
      .ligaTexto(11, r.legendas);
  // Without subtitles their four columns are NULL, so no stale values survive the replacement.
  if (r.legendas.empty()) {
    c.ligaNulo(12).ligaNulo(13).ligaNulo(14).ligaNulo(15);
  } else {
    c.liga(12, r.dasLegendas.caminho)
        .liga(13, r.dasLegendas.tamanho)
        .ligaTexto(14, r.dasLegendas.resumo)
        .liga(15, r.dasLegendas.pendente);
  }
  if (r.wav) {
    c.liga(16, r.wav->caminho).liga(17, r.wav->tamanho).liga(18, r.wav->mtimeNs);
  } else {
    c.ligaNulo(16).ligaNulo(17).ligaNulo(18);
  }
  c.liga(19, estado::agora()).executa();
  t.confirma();
}

void apaga(const std::string& texto) {
  try {
    if (sqlite3* db = estado::base()) estado::Comando(db, "DELETE FROM progresso WHERE texto = ?").liga(1, texto).executa();
  } catch (const std::exception& e) {
    comum::registraNoLog("Registro de progresso", e);
  }
}

// Cheap stat first, then the content identity, which may read the whole recording; rows with the
// same digest are scanned, damaged ones skipped, and the first whose recorded path, size and time
// equal the file now is returned.
std::optional<Registro> daGravacao(const std::string& gravacao) {
  try {
    sqlite3* db = estado::base();
    if (!db) return std::nullopt;
    const std::optional<Retrato> atual = retratoDe(gravacao);
    if (!atual) return std::nullopt;
    const origens::Gravacao identidade = origens::identidade(gravacao);
    estado::Comando c(db, (std::string("SELECT ") + kColunas + " FROM progresso WHERE gravacao_resumo = ?").c_str());
    c.ligaTexto(1, identidade.resumo);
    while (c.passo()) {
      Registro r;
      try {
        r = interpreta(c);
      } catch (const std::exception&) {
        continue;  // told when its own transcript comes up
      }
      if (r.gravacao == *atual) return r;
    }
  } catch (const std::exception& e) {
    comum::registraNoLog("Registro de progresso", e);
  }
  return std::nullopt;
}

// With a record of 1000 bytes and 50 pending, a 1020-byte file needs the digest of bytes 0..999 to
// match and bytes 1000..1019 to equal the first 20 pending bytes; a 990- or 1060-byte file fails
// at once.
bool confere(const Escrito& e, int fd, long long tamanho) {
  const long long cauda = tamanho - e.tamanho;
  if (cauda < 0 || cauda > static_cast<long long>(e.pendente.size())) return false;
  estado::Resumo inicio;
  if (!leTrecho(fd, 0, e.tamanho, e.caminho, [&](const char* d, std::size_t n) { inicio.acrescenta(d, n); }) ||
      inicio.hex() != e.resumo)
    return false;
  std::string fim;
  if (!leTrecho(fd, e.tamanho, cauda, e.caminho, [&](const char* d, std::size_t n) { fim.append(d, n); })) return false;
  return e.pendente.compare(0, fim.size(), fim) == 0;
}

// Looks up rows naming the path as transcript or as subtitles, keeps only those of this
// recording's size and digest, and stops at the first that matches the file. Damaged rows are
// logged and collected, then deleted once the block has closed the query.
bool confere(const std::string& caminho, int fd, long long tamanho, const origens::Gravacao& gravacao) {
  try {
    sqlite3* db = estado::base();
    if (!db) return false;
    const std::string absoluto = comum::absoluto(caminho);
    std::vector<std::string> danificados;
    bool nosso = false;
    {
      estado::Comando c(db, (std::string("SELECT ") + kColunas +
                             " FROM progresso WHERE texto = ? OR legendas_caminho = ?")
                                .c_str());
      c.liga(1, absoluto).liga(2, absoluto);
      while (!nosso && c.passo()) {
        Registro r;
        try {
          r = interpreta(c);
        } catch (const Falha& f) {
          comum::registraNoLog("Registro de progresso", f);
          danificados.push_back(c.bytes(0));
          continue;
        }
        if (r.gravacao.tamanho != gravacao.tamanho || r.resumoDaGravacao != gravacao.resumo) continue;
        // A row found through legendas_caminho is checked as its subtitles; the path test rejects
        // a row whose chosen side names another file.
        const Escrito& e = r.texto.caminho == absoluto ? r.texto : r.dasLegendas;
        nosso = (e.caminho == absoluto) && confere(e, fd, tamanho);
      }
    }
    for (const std::string& texto : danificados) apagaDanificado(db, texto);
    return nosso;
  } catch (const std::exception& e) {
    comum::registraNoLog("Registro de progresso", e);
    return false;
  }
}

}  // namespace progresso
