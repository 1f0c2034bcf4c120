/*
 * Identifies a recording by its size and a digest of its whole content, with the digest cached in
 * the resumos table keyed by device, inode, size, modification and change times. While computing
 * the digest it also takes the older versions' digest and upgrades the records carrying that form.
 * It also records WAVs converted from MP3s and lists the ones still valid in a folder. Database
 * failures are logged and never stop the work.
 */
#include "estado/origens.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <vector>

#include "comum/caminhos.h"
#include "comum/descritor.h"
#include "comum/erro_sistema.h"
#include "comum/falha.h"
#include "comum/log.h"
#include "estado/base.h"
#include "estado/importacao.h"
#include "estado/resumo.h"

using comum::Falha;
using comum::TipoDeFalha;
using comum::erroDeArquivo;

namespace origens {

namespace {

// The folder part of an absolute path, slash and all: what records are
// grouped by.
std::string pastaAbsoluta(const std::string& pasta) {
  // Appending "/x" makes separa return the folder itself. An empty folder means ".", and if
  // absoluto gives "/w/musicas/x" the result is "/w/musicas/".
  return comum::separa(comum::absoluto((pasta.empty() ? std::string(".") : pasta) + "/x")).pasta;
}

}  // namespace

Gravacao identidade(const std::string& caminho, const Continua& continua) {
  const comum::Descritor f = comum::abreParaLerSemEsperar(caminho);
  if (!f.aberto()) throw erroDeArquivo("abrir", caminho, errno);
  struct stat st{};
  if (::fstat(f.fd(), &st) != 0) throw erroDeArquivo("ler", caminho, errno);
  // A directory, pipe or device is refused before any reading.
  if (!S_ISREG(st.st_mode)) throw Falha(TipoDeFalha::ErroDeArquivo, caminho + " não é um arquivo comum.");
  const long long dispositivo = static_cast<long long>(st.st_dev), inode = static_cast<long long>(st.st_ino);
  const long long mtime = estado::nanossegundos(st.st_mtim), ctime = estado::nanossegundos(st.st_ctim);
  sqlite3* db = nullptr;
  // A database failure here is logged and db is cleared, so the digest is still computed below but
  // not stored.
  try {
    db = estado::base();
    if (db) {
      estado::Comando c(db,
                        "SELECT resumo FROM resumos WHERE dispositivo = ? AND inode = ? AND tamanho = ? AND "
                        "mtime_ns = ? AND ctime_ns = ?");
      c.liga(1, dispositivo).liga(2, inode).liga(3, static_cast<long long>(st.st_size)).liga(4, mtime).liga(5, ctime);
      // A cached digest is used only when all five values still match and the stored text is a
      // well-formed digest; otherwise the file is read.
      if (c.passo()) {
        const std::string resumo = c.bytes(0);
        if (estado::ehResumo(resumo)) return Gravacao{static_cast<long long>(st.st_size), resumo};
      }
    }
  } catch (const std::exception& e) {
    comum::registraNoLog("Não foi possível consultar o resumo de " + caminho, e);
    db = nullptr;
  }

  estado::Resumo r;
  // Older versions' digest, of the size, the first and the last megabyte,
  // taken on the way for the records they left.
  constexpr long long kMegabyte = 1 << 20;
  const long long tamanho = st.st_size, primeiro = std::min(tamanho, kMegabyte);
  // For 3 MiB the ranges are [0, 1 MiB) and [2 MiB, 3 MiB). For 1.5 MiB they are [0, 1 MiB) and [1
  // MiB, 1.5 MiB). For 500 KiB the second is empty, so no byte is counted twice.
  const long long ultimo = tamanho - std::min(tamanho - primeiro, kMegabyte);
  estado::Resumo antigo;
  const std::string t = std::to_string(tamanho);
  antigo.acrescenta(t.data(), t.size());
  std::vector<char> bloco(1 << 20);
  long long lidos = 0;
  for (;;) {
    // It reads until pread returns 0 rather than up to st_size, so a file that grows during the
    // read is read to its new end.
    const ssize_t n = ::pread(f.fd(), bloco.data(), bloco.size(), lidos);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw erroDeArquivo("ler", caminho, errno);
    if (n == 0) break;
    r.acrescenta(bloco.data(), static_cast<std::size_t>(n));
    for (const auto& [de, ate] : {std::pair{0LL, primeiro}, std::pair{ultimo, tamanho}}) {
      // The part of this block that falls inside each range. At lidos = 2 MiB with n = 1 MiB in a
      // 3 MiB file, the first range adds nothing and the second adds the whole block.
      const long long i = std::max(de, lidos), j = std::min(ate, lidos + n);
      if (i < j) antigo.acrescenta(bloco.data() + (i - lidos), static_cast<std::size_t>(j - i));
    }
    lidos += n;
    // Progress is the fraction read so far, or -1 when the file was empty at the start; a false
    // answer cancels the read.
    if (continua && !continua(st.st_size > 0 ? static_cast<double>(lidos) / static_cast<double>(st.st_size) : -1))
      throw Falha(TipoDeFalha::Cancelado, "Leitura de " + caminho + " cancelada.");
  }
  // The size is the count of bytes actually read, which may differ from st_size.
  const Gravacao g{lidos, r.hex()};

  // Remembered only when the file did not change while it was read.
  struct stat depois{};
  // Stored only when the database is available and size, modification time and change time are
  // unchanged; otherwise the digest is still returned.
  if (db && ::fstat(f.fd(), &depois) == 0 && depois.st_size == lidos && estado::nanossegundos(depois.st_mtim) == mtime &&
      estado::nanossegundos(depois.st_ctim) == ctime) {
    try {
      // The cache entry and the upgrade of old-form records commit together. A failure is logged
      // and the digest is still returned.
      estado::Transacao t(db);
      estado::Comando(db,
                      "INSERT OR REPLACE INTO resumos (dispositivo, inode, tamanho, mtime_ns, ctime_ns, resumo, "
                      "quando) VALUES (?, ?, ?, ?, ?, ?, ?)")
          .liga(1, dispositivo)
          .liga(2, inode)
          .liga(3, g.tamanho)
          .liga(4, mtime)
          .liga(5, ctime)
          .ligaTexto(6, g.resumo)
          .liga(7, estado::agora())
          .executa();
      estado::reconheceAntigas(db, g.tamanho, antigo.hex(), g.resumo);
      t.confirma();
    } catch (const std::exception& e) {
      comum::registraNoLog("Não foi possível guardar o resumo de " + caminho, e);
    }
  }
  return g;
}

void registraWav(const std::string& wav, const std::string& mp3) {
  try {
    sqlite3* db = estado::base();
    if (!db) return;
    struct stat st{};
    // A missing WAV is thrown only to be logged below; a file that is not regular is skipped
    // without a word.
    if (::stat(wav.c_str(), &st) != 0) throw erroDeArquivo("registrar", wav, errno);
    if (!S_ISREG(st.st_mode)) return;
    const std::string absWav = comum::absoluto(wav);
    // REPLACE makes a new conversion to the same path overwrite the earlier record.
    estado::Comando(db,
                    "INSERT OR REPLACE INTO wavs (caminho, pasta, tamanho, mtime_ns, mp3, quando) "
                    "VALUES (?, ?, ?, ?, ?, ?)")
        .liga(1, absWav)
        .liga(2, comum::separa(absWav).pasta)
        .liga(3, static_cast<long long>(st.st_size))
        .liga(4, estado::nanossegundos(st.st_mtim))
        .liga(5, comum::absoluto(mp3))
        .liga(6, estado::agora())
        .executa();
  } catch (const std::exception& e) {
    comum::registraNoLog("Não foi possível registrar o wav convertido " + wav, e);
  }
}

// Returns the names of WAVs in the folder whose record still matches their size and modification
// time and whose MP3 is in the same folder and still exists. After an error it returns the names
// collected so far.
std::set<std::string> wavsDeMp3(const std::string& pasta) {
  std::set<std::string> nomes;
  try {
    sqlite3* db = estado::base();
    if (!db) return nomes;
    const std::string absPasta = pastaAbsoluta(pasta);
    estado::Comando c(db, "SELECT caminho, tamanho, mtime_ns, mp3 FROM wavs WHERE pasta = ?");
    c.liga(1, absPasta);
    while (c.passo()) {
      const std::string wav = c.bytes(0), mp3 = c.bytes(3);
      struct stat st{};
      if (::stat(wav.c_str(), &st) != 0 || st.st_size != c.inteiro(1) || estado::nanossegundos(st.st_mtim) != c.inteiro(2))
        continue;
      // st is reused only to test that the MP3 still exists.
      if (comum::separa(mp3).pasta != absPasta || ::stat(mp3.c_str(), &st) != 0) continue;
      nomes.insert(comum::separa(wav).nome);
    }
  } catch (const std::exception& e) {
    comum::registraNoLog("Não foi possível consultar os wav convertidos", e);
  }
  return nomes;
}

}  // namespace origens
