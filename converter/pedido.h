// One conversion request: what each stage fixes and the next one uses.
// Nothing of it passes to the next request.
#pragma once

#include <optional>
#include <string>

#include "estado/origens.h"
#include "estado/trava.h"

namespace pedido {

struct Pedido {
  std::string nome;         // the recording's name as on disk: derived names come from it
  std::string origem;       // the file found for it (its case may differ from `nome`)
  std::optional<origens::Gravacao> identidade;  // what `origem` is; nothing when not known
  std::string audio;        // working audio file's name: the typed one, or the converted WAV's
  std::string leitura;      // the file recognition reads: `origem`, or the converted WAV
  bool mp3 = false;         // `audio` was converted from an MP3 (in this request, or reused)
  bool wavReaproveitado = false;  // the WAV an earlier, unfinished run converted
  std::string idioma;       // language tag, such as "pt-BR"
  std::string novoCaminho;  // transcript path
  std::string formatoDasLegendas = "nao";  // the setting: "nao", "srt" or "vtt"
  std::string legendas;     // subtitle file's path; empty: none
  estado::Trava trava;      // on the transcript, for as long as the request lives
  estado::Trava travaDaGravacao;  // on the recording, likewise
  estado::Trava travaDasLegendas; // on the subtitle file, likewise
};

}  // namespace pedido
