// Records of older versions, kept in line files of the state folder, brought
// into the state database once. Used by the database itself (base.cc).
#pragma once

#include <string>

struct sqlite3;

namespace estado {

// Brings what the line files of `pasta` (the list of transcripts, the list
// of their recordings and of converted WAVs, one progress file per stopped
// conversion) still vouch for into `db`, then renames each file with
// ".antigo", kept for a return to the older version. Records the database
// already holds stay as they are, so running it twice does no harm. A
// line or file that does not hold together is left out. `db` must already
// be what base() gives. Throws Falha "ErroDeArquivo".
void importaAntigos(sqlite3* db, const std::string& pasta);

}  // namespace estado
