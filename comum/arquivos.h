// Small file-system aids that more than one subsystem needs.
// Threads: any thread may call these; pastaXdg has a caveat (see there).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace comum {

// "base (n).ext", where ext starts at the last "." of the file's own name:
// "pasta/aula.wav.part" gives "pasta/aula.wav (1).part"; 0 gives the name
// itself. The names a file takes, in order, when its own is taken.
std::string nomeNumerado(const std::string& caminho, int n);

// Writes every byte, going on after interruptions and short writes.
// Returns 0, or the errno of the failure (EIO when the system wrote nothing).
int escreveTudo(int fd, std::string_view bytes);

// Appends to `destino` what is left to read from `fd`. Returns 0, or the
// errno of the failure.
int leTudo(int fd, std::string& destino);

// The same, for a file that may be no bigger than `limite` bytes: EFBIG,
// with nothing more kept, as soon as there are more; so a huge file costs
// no more than `limite` bytes of memory and time.
int leTudo(int fd, std::string& destino, std::size_t limite);

// An XDG base folder: `valor` (an XDG_*_HOME variable's) when it is an
// absolute path, which the base directory rules require, else
// `padraoNoHome` under the user's home folder. Reads the environment, so
// no thread may change it meanwhile; without HOME it asks getpwuid, whose
// shared answer another thread's lookup can overwrite.
std::string pastaXdg(const char* valor, const std::string& padraoNoHome);

// The whole file at `caminho`; nothing when it does not exist. Opened
// without blocking, so a FIFO at the name cannot hold the caller up.
// Throws Falha "ErroDeArquivo" for any other failure.
std::optional<std::string> leArquivo(const std::string& caminho);

// Calls `cadaUma` with the name of each entry of the folder `pasta` but "."
// and "..", in the order the system gives them; the folder is closed
// however the calls end, a throw included. False when it cannot be opened;
// an error partway through ends the listing like its end.
bool paraCadaEntrada(const std::string& pasta, const std::function<void(const std::string& nome)>& cadaUma);

// Makes every missing folder of the absolute path `pasta`, each with mode
// 0700 whatever the umask: the program's folders hold what is the user's
// alone. Throws Falha "ErroDeArquivo" ("criar a pasta") for any failure but
// a folder already there.
void criaPastas(const std::string& pasta);

}  // namespace comum
