// A WAV file being written under a hidden temporary name beside its target.
// Only a finished, checked file ever appears under the target's name, and an
// existing file there is never replaced.
#pragma once

#include <sndfile.h>

#include <string>

namespace audio {

class SaidaWav {
 public:
  // Creates `.<name>.XXXXXX` in the target's directory, with `info`'s format.
  SaidaWav(const std::string& destino, SF_INFO info);
  // Removes the temporary file unless conclui() succeeded.
  ~SaidaWav();
  SaidaWav(const SaidaWav&) = delete;
  SaidaWav& operator=(const SaidaWav&) = delete;

  void escreve(const float* quadros, sf_count_t n);
  void escreve(const int* quadros, sf_count_t n);
  void escreve(const double* quadros, sf_count_t n);

  // Closes the file, checks it holds every frame written, and gives it the
  // target's name; fails if a file with that name exists.
  void conclui();

 private:
  void verificaEscrita(sf_count_t pedido, sf_count_t escrito);

  std::string destino_;
  std::string temporario_;
  int fd_ = -1;
  SNDFILE* arquivo_ = nullptr;
  sf_count_t escritos_ = 0;
  bool concluido_ = false;
};

}  // namespace audio
