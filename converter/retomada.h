// Picking up a long conversion where an earlier run stopped: the record of
// how far this one gets, kept after each part, and the question that asks
// the user whether to go on from there. The record itself lives in the
// state room (estado/progresso.h); here is when it is written, trusted or
// dropped, and what the user hears of it.
//
// Threads: everything here runs on the conversion's own thread (it speaks
// and reads keys through the console).
#pragma once

#include <string>
#include <string_view>

#include "converter/pedido.h"
#include "estado/progresso.h"

namespace retomada {

// The record of how far this conversion got. Its failures cost a line in
// the log and the chance to pick up later, never the conversion: no member
// throws but std::bad_alloc.
class RegistroDeProgresso {
 public:
  // For `pedido` (which must outlive it), cut into `partes` parts. Without
  // a state folder, or when the recording cannot be described, it records
  // nothing.
  RegistroDeProgresso(const pedido::Pedido& pedido, int partes);

  // The last part done by an earlier run of this very conversion, when its
  // record holds together and the transcript is exactly what it wrote; 0
  // otherwise. A record that does not fit the recording is discarded.
  int parteAnterior();

  long long tamanhoAnterior() const { return tamanhoFeito_; }

  // The answer was to start over: nothing of the earlier run counts.
  void recomeca();

  // Before a write, what the transcript will hold once it is done: what is
  // kept, then the bytes on their way, so a run killed halfway through
  // still knows the file for its own.
  void antesDeGravar(const std::string& caminho, std::string_view mantidos, std::string_view novos);

  // Part `parte` is written; the transcript holds `escrito`.
  void parteFeita(int parte, std::string_view escrito);

  // The conversion is complete: the record goes.
  void apaga();

  // Said after a failure report, when a later run can pick up from here.
  void indicaComoContinuar() const;

 private:
  bool textoConfere() const;

  const pedido::Pedido& pedido_;
  int partes_;
  std::string texto_;
  progresso::Registro base_;
  int feitas_ = 0;               // parts in the transcript
  long long tamanhoFeito_ = 0;   // its size with them
  bool ativo_ = false;
  bool existe_ = false;
};

enum class Decisao { Continua, Recomeca, Desiste };

// Asks whether to go on after part `parte`, until "s", "n" or Esc is
// pressed; any other key is told "Opção inválida." and the question comes
// again. Throws only what the console throws.
Decisao perguntaSeContinua(int parte);

}  // namespace retomada
