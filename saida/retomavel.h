// A conversion's files written part by part and picked up where a stopped
// run left them: the record of how far the conversion got (one for the
// transcript and its subtitle file, kept in the state room, see
// estado/progresso.h), and the resumable file, a writer whose every write
// that record follows. When the record is set up, trusted, brought up to
// date or dropped, and whether a file still holds what it says, is decided
// here once for both files. Asking the user whether to go on is the flow's.
//
// Never speaks. Threads: one thread at a time (the program's main thread),
// as the state room asks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "estado/origens.h"
#include "estado/progresso.h"
#include "saida/transcrito.h"

namespace retomavel {

// The two files a conversion writes.
enum class Qual { Texto, Legendas };

// What a conversion is, as far as its record goes.
struct Conversao {
  std::string origem;              // the recording
  std::string leitura;             // the file recognised: `origem`, or the WAV made from it
  bool mp3 = false;                // `leitura` was made from an MP3
  std::string idioma;              // language tag
  std::string texto;               // the transcript's path
  std::string legendas;            // the subtitle file's path; empty: none
  std::string formatoDasLegendas;  // with `legendas`: "srt" or "vtt"
};

class Arquivo;

// The record of how far this conversion got, one for both its files; the
// transcript's Arquivo must follow it, and the subtitle file's when there
// is one. Its failures cost a line in the log and the chance to pick up
// later, never the conversion: no member throws but std::bad_alloc.
class Progresso {
 public:
  // For `conversao`, cut into `partes` parts, made from the recording
  // `gravacao`. Without a state folder, or when the recording is not
  // known, it records nothing.
  Progresso(const Conversao& conversao, int partes, const std::optional<origens::Gravacao>& gravacao);
  Progresso(const Progresso&) = delete;
  Progresso& operator=(const Progresso&) = delete;

  // The last part done by an earlier run of this very conversion, when its
  // record holds together and the transcript, and the subtitle file when
  // there is one, are exactly what it wrote; 0 otherwise. A record that
  // does not fit the recording is discarded. A subtitle file of an earlier
  // run in another format, or none now, that still holds exactly what that
  // run wrote is removed, as half-made.
  int parteAnterior();

  // The answer was to start over: nothing of the earlier run counts.
  void recomeca();

  // Part `parte` is written in every file that follows this record: one
  // record for them all.
  void parteFeita(int parte);

  // The conversion is complete: the record goes.
  void apaga();

  // Whether a later run can pick up from here: the record is kept and
  // holds a part done.
  bool continuavel() const { return existe_ && feitas_ > 0; }

 private:
  friend class Arquivo;

  progresso::Escrito& escrito(Qual qual) { return qual == Qual::Texto ? registro_.texto : registro_.dasLegendas; }
  long long& feito(Qual qual) { return qual == Qual::Texto ? feitoTexto_ : feitoLegendas_; }
  void antesDeGravar(Qual qual, const std::string& caminho, std::string_view mantidos, std::string_view novos);
  bool confere(const progresso::Escrito& escrito) const;
  void removeSeIntacto(const progresso::Escrito& escrito) const;
  void grava(const std::string& antes = {});

  int partes_;
  progresso::Registro registro_;  // as it is to be written next
  int feitas_ = 0;                // parts in both files
  long long feitoTexto_ = 0, feitoLegendas_ = 0;  // their sizes with them
  Arquivo* arquivos_[2] = {};     // the files following it, by Qual
  bool ativo_ = false;
  bool existe_ = false;
};

// One file written part by part through `transcrito::Escritor`, each write
// announced to the conversion's record before the file changes, so a run
// killed halfway through still knows the file for its own.
class Arquivo {
 public:
  // The file `escritor` writes, followed by `progresso` (which must
  // outlive it) as the conversion's `qual` file; without one, written with
  // no record.
  explicit Arquivo(transcrito::Escritor escritor, Progresso* progresso = nullptr, Qual qual = Qual::Texto);
  ~Arquivo();
  Arquivo(const Arquivo&) = delete;
  Arquivo& operator=(const Arquivo&) = delete;

  // Where it is now: a name taken meanwhile moves it to the next free one.
  const std::string& caminho() const { return escritor_.caminho(); }
  // Every byte of it written or kept so far.
  const std::string& escrito() const { return escritor_.escrito(); }

  // Picks up the stopped file after the part the record says is done:
  // keeps what it held then, which must still be ours, and cuts the rest.
  // Throws Falha "ErroDeArquivo".
  void retoma();

  // As transcrito::Escritor's.
  void acrescenta(const std::string& texto) { escritor_.acrescenta(texto); }
  void acrescentaBytes(const std::string& bytes) { escritor_.acrescentaBytes(bytes); }
  void termina() { escritor_.termina(); }

 private:
  transcrito::Escritor escritor_;
  Progresso* progresso_;
  Qual qual_;
};

}  // namespace retomavel
