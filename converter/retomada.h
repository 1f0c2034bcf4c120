// Picking up a long conversion where an earlier run stopped: the record of
// how far this one gets, kept after each part for the transcript and the
// subtitle file together, and the question that asks the user whether to
// go on from there. The record itself lives in the state room
// (estado/progresso.h); here is when it is written, trusted or dropped, and
// what the user hears of it.
//
// Threads: everything here runs on the conversion's own thread (it speaks
// and reads keys through the console).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "converter/pedido.h"
#include "estado/origens.h"
#include "estado/progresso.h"

namespace retomada {

// The two files a conversion writes.
enum class Qual { Texto, Legendas };

// The record of how far this conversion got, one for both its files. Its
// failures cost a line in the log and the chance to pick up later, never
// the conversion: no member throws but std::bad_alloc.
class RegistroDeProgresso {
 public:
  // For `pedido` (which must outlive it), cut into `partes` parts, made
  // from the recording `gravacao`. Without a state folder, or when the
  // recording is not known, it records nothing.
  RegistroDeProgresso(const pedido::Pedido& pedido, int partes, const std::optional<origens::Gravacao>& gravacao);

  // The last part done by an earlier run of this very conversion, when its
  // record holds together and the transcript, and the subtitle file when
  // the settings ask for one, are exactly what it wrote; 0 otherwise. A
  // record that does not fit the recording is discarded. A subtitle file
  // of an earlier run in another format, or none now, that still holds
  // exactly what that run wrote is removed, as half-made.
  int parteAnterior();

  // What the file held after that part.
  long long tamanhoAnterior(Qual qual) const;

  // The answer was to start over: nothing of the earlier run counts.
  void recomeca();

  // Before a write of one of the files, what it will hold once it is done:
  // what is kept, then the bytes on their way, so a run killed halfway
  // through still knows the file for its own.
  void antesDeGravar(Qual qual, const std::string& caminho, std::string_view mantidos, std::string_view novos);

  // Part `parte` is written: the transcript holds `texto`, the subtitle
  // file `legendas`. One record for both.
  void parteFeita(int parte, std::string_view texto, std::string_view legendas);

  // The conversion is complete: the record goes.
  void apaga();

  // Said after a failure report, when a later run can pick up from here.
  void indicaComoContinuar() const;

 private:
  bool confere(const progresso::Escrito& escrito) const;
  void removeSeIntacto(const progresso::Escrito& escrito) const;
  void grava(const std::string& antes = {});
  long long& feito(Qual qual) { return qual == Qual::Texto ? feitoTexto_ : feitoLegendas_; }

  int partes_;
  progresso::Registro registro_;  // as it is to be written next
  int feitas_ = 0;                // parts in both files
  long long feitoTexto_ = 0, feitoLegendas_ = 0;  // their sizes with them
  bool ativo_ = false;
  bool existe_ = false;
};

enum class Decisao { Continua, Recomeca, Desiste };

// Asks whether to go on after part `parte`, until "s", "n" or Esc is
// pressed; any other key is told "Opção inválida." and the question comes
// again. Throws only what the console throws.
Decisao perguntaSeContinua(int parte);

}  // namespace retomada
