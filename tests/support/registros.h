// The program's state database as tests see it: files recorded as ours,
// and rows read or changed by hand, as a fault or an older version would.
#pragma once

#include <string>
#include <vector>

namespace teste {

// Records `arquivo`, as it is now, as a file the program wrote from the
// recording `gravacao`, whole or not, in the state folder XDG_STATE_HOME names.
void registraComoNosso(const std::string& arquivo, const std::string& gravacao, bool terminado = true);

// The database file under the state folder `estadoHome` (what XDG_STATE_HOME holds).
std::string baseDosRegistros(const std::string& estadoHome);

// Runs `sql` on the database of `estadoHome`, with `valores` bound in order
// as BLOBs (paths, pending bytes) and the first column of its rows, as
// bytes, returned. Throws std::runtime_error when SQLite refuses it.
std::vector<std::string> nosRegistros(const std::string& estadoHome, const std::string& sql,
                                      const std::vector<std::string>& valores = {});

}  // namespace teste
