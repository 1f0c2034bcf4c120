/*
 * Opens and keeps the program's SQLite database, registros.sqlite in the state folder, making the
 * version-1 tables on first use, checking the file on every open and renaming a damaged file aside
 * to start over. base() is the way in: it reuses the open connection while the folder and the
 * file's device and inode are unchanged and no statement has found damage; otherwise it reopens
 * under the folder's lock, and it remembers a folder that failed so that folder is not tried again
 * this run. Comando and Transacao wrap prepared statements and BEGIN IMMEDIATE transactions, and
 * every SQLite error goes through falha, which flags damage so the next base() reopens and checks
 * again. limpaAntigos removes old rows and leftover files from the state folder.
 */
#include "estado/base.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <exception>
#include <optional>
#include <vector>

#include "comum/arquivos.h"
#include "comum/caminhos.h"
#include "comum/descritor.h"
#include "comum/erro_sistema.h"
#include "comum/falha.h"
#include "comum/log.h"
#include "estado/importacao.h"
#include "estado/pasta.h"
#include "estado/trava.h"

using comum::Falha;
using comum::TipoDeFalha;

namespace estado {

namespace {

// Starts with a slash because it is appended directly to the folder path.
const char* const kArquivo = "/registros.sqlite";

// Everything this room keeps, version 1. Paths are BLOBs; a recording is
// its size and digest (gravacao_tamanho, gravacao_resumo).
const char* const kEsquema = R"(
CREATE TABLE arquivos (
  caminho BLOB PRIMARY KEY,
  pasta BLOB NOT NULL,
  tipo TEXT NOT NULL,
  dispositivo INTEGER NOT NULL,
  inode INTEGER NOT NULL,
  tamanho INTEGER NOT NULL,
  resumo TEXT NOT NULL,
  gravacao_tamanho INTEGER,
  gravacao_resumo TEXT,
  terminado INTEGER NOT NULL,
  quando INTEGER NOT NULL);
CREATE INDEX arquivos_da_gravacao ON arquivos (gravacao_resumo, gravacao_tamanho, pasta);
CREATE TABLE wavs (
  caminho BLOB PRIMARY KEY,
  pasta BLOB NOT NULL,
  tamanho INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  mp3 BLOB NOT NULL,
  quando INTEGER NOT NULL);
CREATE INDEX wavs_da_pasta ON wavs (pasta);
CREATE TABLE resumos (
  dispositivo INTEGER NOT NULL,
  inode INTEGER NOT NULL,
  tamanho INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  ctime_ns INTEGER NOT NULL,
  resumo TEXT NOT NULL,
  quando INTEGER NOT NULL,
  PRIMARY KEY (dispositivo, inode));
CREATE TABLE progresso (
  texto BLOB PRIMARY KEY,
  gravacao BLOB NOT NULL,
  gravacao_tamanho INTEGER NOT NULL,
  gravacao_mtime_ns INTEGER NOT NULL,
  gravacao_resumo TEXT NOT NULL,
  idioma TEXT NOT NULL,
  parte INTEGER NOT NULL,
  texto_tamanho INTEGER NOT NULL,
  texto_resumo TEXT NOT NULL,
  texto_pendente BLOB NOT NULL,
  legendas TEXT NOT NULL,
  legendas_caminho BLOB,
  legendas_tamanho INTEGER,
  legendas_resumo TEXT,
  legendas_pendente BLOB,
  wav BLOB,
  wav_tamanho INTEGER,
  wav_mtime_ns INTEGER,
  quando INTEGER NOT NULL);
CREATE INDEX progresso_das_legendas ON progresso (legendas_caminho);
CREATE INDEX progresso_da_gravacao ON progresso (gravacao_resumo);
PRAGMA user_version = 1;
)";

// Each of these must exist after opening; the names must match the tables kEsquema creates.
const char* const kTabelas[] = {"arquivos", "wavs", "resumos", "progresso"};

// The connection base() hands out, with the folder it belongs to and the file's device and inode,
// so that a file replaced by another window is noticed.
struct Aberta {
  std::string pasta;
  dev_t dispositivo = 0;
  ino_t inode = 0;
  sqlite3* db = nullptr;

  void fecha() {
    // sqlite3_close_v2 puts off the actual close until every statement has been finalized.
    if (db) sqlite3_close_v2(db);  // statements still alive finish it later
    db = nullptr;
    pasta.clear();
  }
  ~Aberta() { fecha(); }
};

Aberta aberta;
// Read by base(), which reopens and checks the file again instead of reusing the connection.
bool danificadaNoUso = false;  // a statement found the file damaged
// Cleared again by registrosRecomecados, which reports it once.
bool recomecada = false;       // set aside since the converter last asked
// Keeps the "no database" warning to a single log line per run.
bool avisadoSemBase = false;
std::string semBaseEm;         // the state folder whose database could not be had this run

// A null handle means SQLite could not even allocate the connection.
std::string mensagem(sqlite3* db) { return db ? sqlite3_errmsg(db) : "sem memória"; }

// Masking with 0xff reduces an extended result code to its primary one, so that, for instance,
// SQLITE_CORRUPT_VTAB counts as SQLITE_CORRUPT.
bool ehDanificada(int rc) {
  const int primario = rc & 0xff;
  return primario == SQLITE_CORRUPT || primario == SQLITE_NOTADB;
}

// Only the shared connection is flagged; a connection that abreEConfere is still checking is
// closed there instead.
[[noreturn]] void falha(sqlite3* db, int rc) {
  const char* nome = db ? sqlite3_db_filename(db, "main") : nullptr;
  const std::string arquivo = nome && *nome ? nome : "registros.sqlite";
  if (ehDanificada(rc)) {
    if (db == aberta.db) danificadaNoUso = true;
    throw Falha(TipoDeFalha::RegistroDanificado,
                "Os registros do Falatexo (" + arquivo + ") estão danificados: " + mensagem(db) + ".");
  }
  throw Falha(TipoDeFalha::ErroDeArquivo,
              "Não foi possível usar os registros do Falatexo (" + arquivo + "): " + mensagem(db) + ".");
}

// The first column of the first row, or "" when there is no row; the statement is finalized as it
// goes out of scope.
std::string umTexto(sqlite3* db, const char* sql) {
  Comando c(db, sql);
  return c.passo() ? c.bytes(0) : "";
}

// Opened, checked whole and with its tables; a file that is no database
// of ours, or cannot be read or written, throws "RegistroDanificado" so it
// can be set aside. Any other failure (the folder cannot hold a new file)
// throws "ErroDeArquivo".
sqlite3* abreEConfere(const std::string& arquivo) {
  struct stat st{};
  // Whether the file existed decides the failure's kind: an existing file that will not open is
  // set aside as damaged, while a new file that cannot be made throws through falha.
  const bool existia = ::stat(arquivo.c_str(), &st) == 0;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(arquivo.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  try {
    if (rc != SQLITE_OK) {
      if (existia) throw Falha(TipoDeFalha::RegistroDanificado, arquivo + " não pode ser aberto: " + mensagem(db) + ".");
      falha(db, rc);
    }
    // Waits up to 5000 ms for another window's lock before a statement fails as busy.
    sqlite3_busy_timeout(db, 5000);
    // SQLite may open a file it cannot write read-only; that file is treated as damaged so it gets
    // set aside.
    if (sqlite3_db_readonly(db, "main") == 1)
      throw Falha(TipoDeFalha::RegistroDanificado, arquivo + " não pode ser alterado.");
    try {
      umTexto(db, "PRAGMA journal_mode = WAL");
      executa(db, "PRAGMA synchronous = FULL");
      // quick_check answers "ok" or describes the first problem it finds.
      const std::string verificacao = umTexto(db, "PRAGMA quick_check");
      if (verificacao != "ok") throw Falha(TipoDeFalha::RegistroDanificado, arquivo + ": " + verificacao);
      long long versao = std::stoll(umTexto(db, "PRAGMA user_version"));
      if (versao == 0) {
        // BEGIN IMMEDIATE takes the write lock, so the version is read again under that lock
        // before the tables are made.
        Transacao t(db);
        // Another window may have made it meanwhile.
        if (std::stoll(umTexto(db, "PRAGMA user_version")) == 0) {
          // Version 0 with tables already present means the file belongs to something else.
          if (!umTexto(db, "SELECT name FROM sqlite_master LIMIT 1").empty())
            throw Falha(TipoDeFalha::RegistroDanificado, arquivo + " guarda tabelas que não são do Falatexo.");
          executa(db, kEsquema);
        }
        t.confirma();
        versao = 1;
      }
      // A newer version is an ErroDeArquivo and not damage, so that file is never set aside.
      if (versao != 1)
        throw Falha(TipoDeFalha::ErroDeArquivo, arquivo + " é de uma versão mais nova do Falatexo.");
      for (const char* tabela : kTabelas) {
        Comando c(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
        if (!c.ligaTexto(1, tabela).passo())
          throw Falha(TipoDeFalha::RegistroDanificado, arquivo + " não tem a tabela " + tabela + ".");
      }
    } catch (const Falha&) {
      throw;
    } catch (const std::exception& e) {  // a number that is not one
      throw Falha(TipoDeFalha::RegistroDanificado, arquivo + ": " + e.what());
    }
  } catch (...) {
    // On any failure the connection is closed before the error goes on, so the caller never holds
    // a half-checked handle.
    sqlite3_close_v2(db);
    throw;
  }
  return db;
}

// The damaged file (and its journal) renamed beside it, kept for whoever
// wants to look at it.
void poeAParte(const std::string& arquivo) {
  char quando[32];
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  // Local time, so the names of set-aside files sort by when they were set aside.
  std::strftime(quando, sizeof quando, "%Y%m%d-%H%M%S", &tm);
  std::string destino = arquivo + ".danificado-" + quando;
  struct stat st{};
  // Adds -1, -2, ... while a file of that name already exists.
  for (int n = 1; ::lstat(destino.c_str(), &st) == 0; ++n)
    destino = arquivo + ".danificado-" + quando + "-" + std::to_string(n);
  // ENOENT is tolerated: the file may already be gone.
  if (::rename(arquivo.c_str(), destino.c_str()) != 0 && errno != ENOENT)
    throw comum::erroDeArquivo("pôr à parte", arquivo, errno);
  // If the WAL cannot be moved along, it is removed, so the new file does not start with the old
  // file's journal.
  if (::rename((arquivo + "-wal").c_str(), (destino + "-wal").c_str()) != 0 && errno != ENOENT)
    ::unlink((arquivo + "-wal").c_str());
  ::unlink((arquivo + "-shm").c_str());
  std::fprintf(stderr, "Os registros do Falatexo estavam danificados e foram guardados em %s; um registro novo foi começado.\n",
               destino.c_str());
  std::fflush(stderr);
}

sqlite3* abre(const std::string& pasta) {
  const std::string arquivo = pasta + kArquivo;
  // One window at a time checks, sets aside and imports, so two never set
  // aside each other's fresh file or import twice. Held only that long; a
  // window stopped while holding it costs ten seconds, not the program.
  Trava trava;
  // Up to 200 tries 50 ms apart, which comes to the ten seconds mentioned above.
  for (int i = 0; i < 200 && !(trava = Trava(pasta + "/registros.trava")).tomada(); ++i) ::usleep(50000);
  if (!trava.tomada())
    throw Falha(TipoDeFalha::ErroDeArquivo, "Outra janela do Falatexo não solta a trava dos registros.");
  sqlite3* db;
  try {
    db = abreEConfere(arquivo);
  } catch (const Falha& f) {
    // Only damage leads to setting the file aside; any other failure goes on to base().
    if (f.tipo != TipoDeFalha::RegistroDanificado) throw;
    comum::registraNoLog("Registros do Falatexo", f);
    poeAParte(arquivo);
    // A second failure, on the fresh file, propagates with nothing set aside.
    db = abreEConfere(arquivo);
    recomecada = true;
  }
  return db;
}

}  // namespace

sqlite3* base() {
  const std::optional<std::string> pasta = pastaSePossivel();
  if (!pasta) {
    aberta.fecha();
    return nullptr;
  }
  struct stat st{};
  // Reuse needs the same folder, no damage flagged, and the same device and inode at the path; if
  // another window set the file aside and began a new one, the inode differs and the database is
  // reopened.
  const bool mesma = aberta.db && aberta.pasta == *pasta && !danificadaNoUso &&
                     ::stat((*pasta + kArquivo).c_str(), &st) == 0 && st.st_dev == aberta.dispositivo &&
                     st.st_ino == aberta.inode;
  if (mesma) return aberta.db;
  aberta.fecha();
  // A failed folder returns nullptr without retrying, while a different folder is tried afresh.
  if (semBaseEm == *pasta) return nullptr;  // tried once this run: not again for every record
  danificadaNoUso = false;
  try {
    sqlite3* db = abre(*pasta);
    // The identity is taken after opening so the connection is checked against the file it
    // actually opened.
    if (::stat((*pasta + kArquivo).c_str(), &st) != 0) {
      sqlite3_close_v2(db);
      throw comum::erroDeArquivo("usar", *pasta + kArquivo, errno);
    }
    aberta.db = db;
    aberta.pasta = *pasta;
    aberta.dispositivo = st.st_dev;
    aberta.inode = st.st_ino;
  } catch (const std::exception& e) {
    semBaseEm = *pasta;
    if (!avisadoSemBase) {
      avisadoSemBase = true;
      comum::registraNoLog(
          "Registros do Falatexo indisponíveis; o programa segue sem eles: cada texto vai para um nome livre e "
          "uma conversão interrompida não poderá ser retomada",
          e);
    }
    return nullptr;
  }
  // Once open, so what the import writes goes through the usual doors.
  try {
    // An import failure is only logged; the database is returned all the same.
    importaAntigos(aberta.db, *pasta);
  } catch (const std::exception& e) {
    comum::registraNoLog("Importação dos registros antigos", e);
  }
  return aberta.db;
}

bool registrosRecomecados() {
  // Calls base() first, so that a database set aside by an open made now is reported at once.
  base();
  const bool r = recomecada;
  recomecada = false;
  return r;
}

// A statement that cannot be prepared throws, so a Comando that exists always holds a prepared
// statement.
Comando::Comando(sqlite3* db, const char* sql) : db_(db) {
  const int rc = sqlite3_prepare_v2(db, sql, -1, &st_, nullptr);
  if (rc != SQLITE_OK) falha(db, rc);
}

Comando::~Comando() { sqlite3_finalize(st_); }

// Makes one prepared statement reusable for the next row, as limpaAntigos does for each path it
// deletes.
Comando& Comando::reinicia() {
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
  return *this;
}

Comando& Comando::liga(int posicao, long long valor) {
  if (const int rc = sqlite3_bind_int64(st_, posicao, valor); rc != SQLITE_OK) falha(db_, rc);
  return *this;
}

Comando& Comando::liga(int posicao, const std::string& bytes) {
  // An empty BLOB, not NULL: "" is a value like any other.
  const int rc = sqlite3_bind_blob64(st_, posicao, bytes.empty() ? "" : bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) falha(db_, rc);
  return *this;
}

// Bound as TEXT because in SQLite a BLOB never equals TEXT; the name lookup in sqlite_master needs
// this.
Comando& Comando::ligaTexto(int posicao, const std::string& texto) {
  if (const int rc = sqlite3_bind_text64(st_, posicao, texto.data(), texto.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      rc != SQLITE_OK)
    falha(db_, rc);
  return *this;
}

Comando& Comando::ligaNulo(int posicao) {
  if (const int rc = sqlite3_bind_null(st_, posicao); rc != SQLITE_OK) falha(db_, rc);
  return *this;
}

// SQLITE_BUSY after the timeout, like any other code except ROW and DONE, throws through falha.
bool Comando::passo() {
  const int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  falha(db_, rc);
}

// Steps through to the end and discards any rows.
void Comando::executa() {
  while (passo()) {
  }
}

bool Comando::nulo(int coluna) const { return sqlite3_column_type(st_, coluna) == SQLITE_NULL; }

long long Comando::inteiro(int coluna) const { return sqlite3_column_int64(st_, coluna); }

// A NULL column reads as an empty string; any column is read as bytes, whatever its type.
std::string Comando::bytes(int coluna) const {
  const void* dados = sqlite3_column_blob(st_, coluna);
  const int n = sqlite3_column_bytes(st_, coluna);
  return dados ? std::string(static_cast<const char*>(dados), static_cast<std::size_t>(n)) : std::string();
}

// sqlite3_exec runs every statement in the text, which is what kEsquema needs; falha reads its
// message from the handle.
void executa(sqlite3* db, const char* sql) {
  char* erro = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &erro);
  sqlite3_free(erro);
  if (rc != SQLITE_OK) falha(db, rc);
}

// The write lock is taken at once rather than at the first write, waiting out the busy timeout if
// need be.
Transacao::Transacao(sqlite3* db) : db_(db) { executa(db, "BEGIN IMMEDIATE"); }

Transacao::~Transacao() {
  // A transaction that was never confirmed, for example because an exception unwound past it, is
  // rolled back.
  if (aberta_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transacao::confirma() {
  executa(db_, "COMMIT");
  // If COMMIT throws, this line is never reached, so the destructor rolls the transaction back.
  aberta_ = false;
}

long long agora() { return static_cast<long long>(std::time(nullptr)); }

void limpaAntigos(int dias) {
  const std::optional<std::string> pastaDoEstado = pastaSePossivel();
  if (!pastaDoEstado) return;
  // With dias = 30 the limit is 30 × 86400 = 2592000 seconds before now.
  const long long limite = agora() - static_cast<long long>(dias) * 24 * 3600;
  try {
    if (sqlite3* db = base()) {
      Transacao t(db);
      Comando(db, "DELETE FROM progresso WHERE quando < ?").liga(1, limite).executa();
      Comando(db, "DELETE FROM resumos WHERE quando < ?").liga(1, limite).executa();
      // A record whose file is gone from a folder that is still there
      // vouches for nothing; a folder that is not there may be a disk not
      // plugged in, given the same time as a stopped conversion.
      for (const char* tabela : {"arquivos", "wavs"}) {
        std::vector<std::string> sumidos;
        Comando c(db, (std::string("SELECT caminho, quando FROM ") + tabela).c_str());
        while (c.passo()) {
          const std::string caminho = c.bytes(0);
          struct stat st{};
          // A missing path (ENOENT) goes if its record is older than the limit or its folder still
          // exists; any other lstat failure keeps the record.
          if (::lstat(caminho.c_str(), &st) != 0 && errno == ENOENT &&
              (c.inteiro(1) < limite || ::stat(comum::pastaDe(caminho).c_str(), &st) == 0))
            sumidos.push_back(caminho);
        }
        // The deletions run only after the SELECT has been stepped through, from the paths
        // collected in `sumidos`.
        Comando apaga(db, (std::string("DELETE FROM ") + tabela + " WHERE caminho = ?").c_str());
        for (const std::string& caminho : sumidos) apaga.reinicia().liga(1, caminho).executa();
      }
      t.confirma();
    }
  } catch (const std::exception& e) {
    comum::registraNoLog("Limpeza dos registros antigos", e);
  }
  // The file sweep runs even when the database part failed.
  try {
    const std::string& pasta = *pastaDoEstado;
    comum::paraCadaEntrada(pasta, [&](const std::string& nome) {
      const std::string caminho = pasta + "/" + nome;
      struct stat st{};
      // Only regular files untouched since the limit are looked at; links and folders are left
      // alone.
      if (::lstat(caminho.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_mtime >= limite) return;
      if (nome.size() > 6 && nome.compare(nome.size() - 6, 6, ".trava") == 0) {
        // A lock someone holds right now is not ours to take away.
        const comum::Descritor f(::open(caminho.c_str(), O_RDONLY | O_CLOEXEC));
        // A non-blocking flock that succeeds means nobody holds the lock, so its file can be
        // removed.
        if (f.aberto() && ::flock(f.fd(), LOCK_EX | LOCK_NB) == 0) ::unlink(caminho.c_str());
        return;
      }
      // What an interrupted write of an older version left behind.
      if (nome.find(".tmp") != std::string::npos) ::unlink(caminho.c_str());
    });
  } catch (const std::exception& e) {
    comum::registraNoLog("Limpeza dos registros antigos", e);
  }
}

}  // namespace estado
