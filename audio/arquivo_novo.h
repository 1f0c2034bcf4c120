// A file being written beside its target that no one sees until it is
// complete, and that cannot outlive the program: an unnamed file (O_TMPFILE)
// given its name only at the end. Where the file system has no unnamed files
// (vfat, exFAT, NFS, CIFS, some overlays) it is a hidden file that the
// program removes on every exit it sees: return, exit(), exceptions, and
// SIGINT, SIGTERM, SIGHUP and SIGQUIT.
//
// Files may be made on several threads at once: the hidden names live in
// a fixed table of atomic slots that the signal handler reads, whichever
// thread the signal lands on. One ArquivoNovo serves one thread at a time.
#pragma once

#include <string>

namespace audio {

class ArquivoNovo {
 public:
  // Opens the file in `destino`'s folder. Throws "ErroDeArquivo".
  explicit ArquivoNovo(const std::string& destino);
  // Unless named, the file is gone.
  ~ArquivoNovo();
  ArquivoNovo(const ArquivoNovo&) = delete;
  ArquivoNovo& operator=(const ArquivoNovo&) = delete;

  int fd() const { return fd_; }
  const std::string& destino() const { return destino_; }

  // Gives the complete file the name `destino`; a file already under that
  // name is never replaced: with `outroNome` the first free of
  // nomeNumerado(destino, 1, 2, ...) (comum/arquivos.h) is taken, otherwise it fails. Returns
  // the name given and closes the file. Throws "ErroDeArquivo".
  std::string nomeia(bool outroNome = true);

 private:
  std::string destino_;
  std::string oculto_;  // the hidden name, when there is one
  int fd_ = -1;
  int vaga_ = -1;  // its place among the names removed on a signal
  bool nomeado_ = false;
};

// For tests: behave as on a file system without unnamed files.
void simulaSistemaSemTmpfile(bool sim);

}  // namespace audio
