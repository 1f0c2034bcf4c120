// The program's own state folder, $XDG_STATE_HOME/falatexo (or
// ~/.local/state/falatexo): small records that must outlive a run but never
// belong in the user's folders.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace estado {

// The folder, made (mode 0700) if missing. Throws Falha "ErroDeArquivo".
std::string pasta();

// The folder, or nothing when it cannot be made or used; the first time
// that happens in a run, one line in the error log says so.
std::optional<std::string> pastaSePossivel();

// A stable 64-bit digest (FNV-1a) of bytes fed to it, in hexadecimal: the
// same on every build and run, unlike std::hash.
class Resumo {
 public:
  void acrescenta(const char* dados, std::size_t n);
  std::string hex() const;

 private:
  unsigned long long h_ = 14695981039346656037ull;
};

// The digest of `texto` (a path): a stable name, safe as a file name.
std::string resumo(const std::string& texto);

// Writes `conteudo` to `caminho` so that a reader sees either the old file
// or the whole new one: a temporary beside it, synced, then renamed.
// Throws Falha "ErroDeArquivo".
void escreveAtomico(const std::string& caminho, const std::string& conteudo);

// The whole file; nothing when it does not exist. Throws Falha
// "ErroDeArquivo" for any other failure.
std::optional<std::string> le(const std::string& caminho);

// `caminho` made absolute against the working directory, its folder
// resolved (links, "..") so one file always gets one name.
std::string absoluto(const std::string& caminho);

// An exclusive flock on a file of the state folder, held while the object
// lives. Another process (or another Trava in this one) cannot hold it at
// the same time.
class Trava {
 public:
  Trava() = default;
  // Takes the lock, waiting for it when `esperar`, else trying once;
  // `tomada()` says whether it was taken.
  // Throws Falha "ErroDeArquivo" when the lock file cannot be opened.
  explicit Trava(const std::string& arquivo, bool esperar = false);
  ~Trava();
  Trava(Trava&& outra) noexcept;
  Trava& operator=(Trava&& outra) noexcept;
  Trava(const Trava&) = delete;
  Trava& operator=(const Trava&) = delete;
  bool tomada() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace estado
