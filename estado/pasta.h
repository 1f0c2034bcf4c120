// The program's own state folder, $XDG_STATE_HOME/falatexo (or
// ~/.local/state/falatexo): small records that must outlive a run but never
// belong in the user's folders. Every record of this room lives there.
#pragma once

#include <optional>
#include <string>

namespace estado {

// The folder, made (mode 0700) if missing. Throws Falha "ErroDeArquivo".
// May run on any thread.
std::string pasta();

// The folder, or nothing when it cannot be made or used; the first time
// that happens in a run, one line in the error log says so. Throws nothing
// but std::bad_alloc. One thread at a time (the program's main thread):
// the once-a-run flag is unguarded.
std::optional<std::string> pastaSePossivel();

}  // namespace estado
