// A WAV file being written: unseen until complete (ArquivoNovo), and every
// write error reported with its system cause.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>

#include "audio/arquivo_novo.h"

namespace audio {

class SaidaWav {
 public:
  // `formato` is libsndfile's (SF_FORMAT_WAV | SF_FORMAT_PCM_16, ...). A
  // WAV that `quadrosPrevistos` (at most; -1 when unknown) would take past
  // a plain WAV's 4 GiB is made RF64. Throws "ErroDeArquivo".
  SaidaWav(const std::string& destino, int formato, int taxa, int canais,
           long long quadrosPrevistos = -1);
  ~SaidaWav();
  SaidaWav(const SaidaWav&) = delete;
  SaidaWav& operator=(const SaidaWav&) = delete;

  void escreve(const int16_t* quadros, long long n);
  void escreve(const int* quadros, long long n);
  void escreve(const double* quadros, long long n);

  // Finishes the header and names the file (see ArquivoNovo::nomeia).
  std::string conclui(bool outroNome = true);

 private:
  static sf_count_t tamanho(void* eu);
  static sf_count_t posiciona(sf_count_t deslocamento, int origem, void* eu);
  static sf_count_t le(void* destino, sf_count_t n, void* eu);
  static sf_count_t grava(const void* origem, sf_count_t n, void* eu);
  static sf_count_t onde(void* eu);
  [[noreturn]] void falhaEscrita();
  void confere(long long pedido, sf_count_t escrito);

  ArquivoNovo arquivo_;
  SNDFILE* sf_ = nullptr;
  sf_count_t posicao_ = 0;
  sf_count_t fim_ = 0;
  int erro_ = 0;  // errno of the first failed system call
};

}  // namespace audio
