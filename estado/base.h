// The state database: one SQLite file in the state folder holding every
// record of this room (the files the program wrote and from which
// recording, what recordings are, the WAVs made from MP3s, the progress of
// stopped conversions). WAL, a busy time-out and transactions let several
// windows of the program share it; paths are kept as BLOBs, so any bytes a
// file name may hold are kept as they are.
//
// The converter uses the first two functions; the rest serves this room's
// own files.
//
// Threads: one connection per process, opened on first use; call from one
// thread at a time (the program's main thread), as the state folder asks.
#pragma once

#include <ctime>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace estado {

// Drops what is not worth keeping: progress of conversions nobody came
// back to in `dias` days, records of files that are gone (at once from a
// folder that is still there, after `dias` days from one that is not),
// locks nobody holds that old, leftovers of interrupted writes. Failures
// are only logged.
void limpaAntigos(int dias = 90);

// Whether, since the last call, a damaged or unreadable database was set
// aside and a fresh one started, for the converter to say once. Opens the
// database if no one has yet. Throws nothing but std::bad_alloc.
bool registrosRecomecados();

// The open database of the state folder; nullptr when there is none to be
// had (no state folder, or a database that cannot be made), which the
// first time in a run costs one line in the error log. A damaged or
// unreadable file is set aside and a fresh one started; the line files of
// older versions are imported into a new one. Throws nothing but
// std::bad_alloc.
sqlite3* base();

// A prepared statement, finalized by its owner. Positions count from 1.
// A failure throws Falha "ErroDeArquivo" ("RegistroDanificado" when the
// file proves damaged, which sets it aside at the next base()).
class Comando {
 public:
  Comando(sqlite3* db, const char* sql);
  ~Comando();
  Comando(const Comando&) = delete;
  Comando& operator=(const Comando&) = delete;

  Comando& liga(int posicao, long long valor);
  Comando& liga(int posicao, const std::string& bytes);  // as a BLOB
  Comando& ligaTexto(int posicao, const std::string& texto);
  Comando& ligaNulo(int posicao);

  // Ready to run again, with nothing bound.
  Comando& reinicia();

  // The next row; false when there is none left.
  bool passo();
  // Runs it to its end.
  void executa();

  bool nulo(int coluna) const;
  long long inteiro(int coluna) const;
  std::string bytes(int coluna) const;  // a BLOB or a text, as stored

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

// Runs SQL without results (several statements may be given).
void executa(sqlite3* db, const char* sql);

// BEGIN IMMEDIATE on creation, so a writer waits its turn up front instead
// of failing halfway; rolled back unless confirma() was called.
class Transacao {
 public:
  explicit Transacao(sqlite3* db);
  ~Transacao();
  Transacao(const Transacao&) = delete;
  Transacao& operator=(const Transacao&) = delete;
  void confirma();

 private:
  sqlite3* db_;
  bool aberta_ = true;
};

// Seconds since the epoch, for the records' ages.
long long agora();

// A file time as one number of nanoseconds, as the records keep it.
inline long long nanossegundos(const timespec& t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

}  // namespace estado
