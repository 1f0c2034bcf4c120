// Client for Google's Speech-to-Text service (v1, synchronous recognize).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "comum/falha.h"
#include "configuracao/configuracao.h"

namespace reconhecimento {

// Audio as the client sends it: mono, 16 kHz, 16-bit.
struct DadosDeAudio {
  static constexpr int kTaxa = 16000;
  std::vector<int16_t> amostras;
};

struct Configuracao {
  std::string url = "https://speech.googleapis.com";  // base address
  std::string chave;                                  // API key; empty: none set
  long segundosParaConectar = 15;
  long segundosSemDados = 60;
  int novasTentativas = 3;
  long esperaInicialMs = 500;  // doubled before each further try
};

// The service's address and key from the program's settings.
Configuracao configuracaoDe(const configuracao::Ajustes& ajustes);

// Called while waiting on the service; false asks to stop.
using Progresso = std::function<bool()>;

class Cliente {
 public:
  explicit Cliente(Configuracao configuracao = {});

  // Opens a WAV file, reads it whole and closes it. Throws Falha.
  DadosDeAudio grava(const std::string& wav) const;

  // The text of the audio in the given language (e.g. "pt-BR"). Long audio
  // goes in several requests, joined into one text. Throws Falha whose kind
  // says what failed.
  std::string reconhece(const DadosDeAudio& audio, const std::string& idioma,
                        const Progresso& progresso = {}) const;

 private:
  Configuracao configuracao_;
};

}  // namespace reconhecimento
