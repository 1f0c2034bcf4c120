// Records of older versions, kept in line files of the state folder, brought
// into the state database once. Older versions knew a recording by a digest
// of its size, first and last megabyte; reading its whole content for every
// record at the first start could take minutes, so the records keep that
// digest until the recording is next read (origens::identidade), which
// gives them its own. Used by this room only.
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

// Older records of the recording of `tamanho` bytes whose old digest is
// `resumoAntigo` now know it by `resumo`, the digest of its whole content.
// Throws Falha "ErroDeArquivo".
void reconheceAntigas(sqlite3* db, long long tamanho, const std::string& resumoAntigo, const std::string& resumo);

// The shape the old digest takes in the records until then.
std::string resumoAntigo(const std::string& resumo);
bool ehResumoAntigo(const std::string& texto);

}  // namespace estado
