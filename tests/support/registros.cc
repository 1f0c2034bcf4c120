/*
 * Reaches the program's state database directly. registraComoNosso takes a file's identity from an
 * open descriptor and records it through the program's own transcritos and origens code;
 * nosRegistros opens the SQLite file under a state folder, runs one statement with BLOB parameters
 * and collects the first column of each row.
 */
#include "support/registros.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <stdexcept>

#include "estado/origens.h"
#include "estado/transcritos.h"

namespace teste {

void registraComoNosso(const std::string& arquivo, const std::string& gravacao, bool terminado) {
  // The descriptor lives only for identidadeDe and is closed before either the check or the
  // registration.
  const int fd = ::open(arquivo.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("não abre " + arquivo);
  const std::optional<transcritos::Identidade> id = transcritos::identidadeDe(fd, arquivo);
  ::close(fd);
  if (!id) throw std::runtime_error(arquivo + " não é um arquivo comum");
  transcritos::registra(arquivo, *id, origens::identidade(gravacao), terminado);
}

std::string baseDosRegistros(const std::string& estadoHome) { return estadoHome + "/falatexo/registros.sqlite"; }

std::vector<std::string> nosRegistros(const std::string& estadoHome, const std::string& sql,
                                      const std::vector<std::string>& valores) {
  sqlite3* db = nullptr;
  // Opened read-write without SQLITE_OPEN_CREATE, so a missing database is an error rather than a
  // new empty file; the handle is closed after its message is taken.
  if (sqlite3_open_v2(baseDosRegistros(estadoHome).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    const std::string erro = sqlite3_errmsg(db);
    sqlite3_close(db);
    throw std::runtime_error(erro);
  }
  // Waits up to 5 s for a lock another connection holds instead of failing at once.
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* st = nullptr;
  std::vector<std::string> linhas;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  // Parameters are numbered from 1; binding stops at the first error, which skips stepping and is
  // thrown below.
  for (std::size_t i = 0; rc == SQLITE_OK && i < valores.size(); ++i)
    rc = sqlite3_bind_blob64(st, static_cast<int>(i + 1), valores[i].data(), valores[i].size(), SQLITE_TRANSIENT);
  // Steps until done or an error; a NULL in the first column gives an empty string, and a
  // statement without rows gives an empty vector.
  while (rc == SQLITE_OK || rc == SQLITE_ROW) {
    rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
      const void* dados = sqlite3_column_blob(st, 0);
      linhas.emplace_back(dados ? static_cast<const char*>(dados) : "",
                          static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
    }
  }
  const std::string erro = sqlite3_errmsg(db);
  sqlite3_finalize(st);
  sqlite3_close(db);
  // Any end other than SQLITE_DONE, from prepare, bind or step, throws with the statement's text.
  if (rc != SQLITE_DONE) throw std::runtime_error("SQLite: " + erro + " em " + sql);
  return linhas;
}

}  // namespace teste
