// The second stage of a request: MP3 to WAV, the language menu and the
// transcript's name. It asks and speaks, so it runs on the thread that
// drives the console; the MP3 conversion's waits come back on that thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "converter/pedido.h"
#include "converter/transcricao.h"

namespace preparacao {

struct Idioma {
  std::string_view entrada;  // menu entry, shown and spoken as written
  std::string_view tag;
};

inline constexpr std::array<Idioma, 7> idiomas{{
    {"Português Brasil", "pt-BR"},
    {"português Portugal", "pt-PT"},
    {"Inglês", "en-US"},
    {"Espanhol", "es-ES"},
    {"Francês", "fr-FR"},
    {"italiano", "it-IT"},
    {"alemão", "de-DE"},
}};

// Takes the lock of the recording `pedido.origem`, unless `pedido` holds
// it already, so two windows never convert one recording at once. False,
// after "Este arquivo já está sendo convertido em outra janela.", when
// another window holds it.
bool tomaTravaDaGravacao(pedido::Pedido& pedido);

// The language menu: the chosen language's tag, after "Idioma: " and its
// name are written; nothing (after "Conversão cancelada.") when the user
// leaves it.
std::optional<std::string> perguntaIdioma();

// Fills the working audio file, the MP3 flag, the language (from the menu,
// unless already set), the recording's lock and identity (unless already
// there) and the transcript path of `pedido` (whose `nome` and `origem`
// are set). False when the request finishes here: the conversion failed
// (reported), another window converts this recording (said), or the user
// left it (Esc while a long MP3 converts, or in the menu). The MP3
// conversion and the reading of the recording are waits like the
// service's (`espera`).
bool preparaAudio(pedido::Pedido& pedido, const transcricao::Espera& espera = {});

}  // namespace preparacao
