// Locks on files of the state folder, so two windows of the program never
// write one record, one transcript or one recording at once.
#pragma once

#include <string>

#include "comum/descritor.h"

namespace estado {

// An exclusive flock on a file of the state folder, held while the object
// lives. Another process (or another Trava in this one, on any thread)
// cannot hold it at the same time. One object belongs to one thread at a
// time; it may be moved to another.
class Trava {
 public:
  Trava() = default;
  // Takes the lock, waiting for it when `esperar` (with no time limit: only
  // for locks held just around a short write), else trying once;
  // `tomada()` says whether it was taken. Throws Falha "ErroDeArquivo" when
  // the lock file cannot be opened or locked.
  explicit Trava(const std::string& arquivo, bool esperar = false);
  bool tomada() const { return arquivo_.aberto(); }

 private:
  comum::Descritor arquivo_;
};

}  // namespace estado
