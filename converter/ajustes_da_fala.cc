/*
 * Turns the program's settings into the console's speech settings: the back-end choice is mapped
 * onto the console's own enumeration, and rate, volume and voice are copied unchanged.
 */
#include "converter/ajustes_da_fala.h"

namespace falatexo {

namespace {

zuvo::MotorDeFala motorDe(configuracao::Fala fala) {
  switch (fala) {
    case configuracao::Fala::Automatica:
      return zuvo::MotorDeFala::Automatico;
    case configuracao::Fala::SpeechDispatcher:
      return zuvo::MotorDeFala::SpeechDispatcher;
    case configuracao::Fala::EspeakNg:
      return zuvo::MotorDeFala::EspeakNg;
    case configuracao::Fala::Nenhuma:
      return zuvo::MotorDeFala::Nenhum;
  }
  // Reached only when fala holds a value outside the four cases; it then falls back to automatic
  // choice.
  return zuvo::MotorDeFala::Automatico;
}

}  // namespace

zuvo::AjustesDaFala ajustesDaFala(const configuracao::Ajustes& ajustes) {
  zuvo::AjustesDaFala fala;
  fala.motor = motorDe(ajustes.fala);
  fala.velocidade = ajustes.velocidade;
  fala.volume = ajustes.volume;
  fala.voz = ajustes.voz;
  return fala;
}

}  // namespace falatexo
