// The last stage of a request: the recording recognised whole, or in
// three-minute parts, into the transcript file.
#pragma once

#include <chrono>
#include <functional>

#include "converter/pedido.h"
#include "reconhecimento/reconhecimento.h"

inline constexpr long long kDuracaoDaParteMs = 180000;

// How the wait on the service sounds: a soft tick this often, once the wait
// has lasted that long.
struct Espera {
  std::chrono::milliseconds intervaloDoTique{3000};
  // Told when Esc gives the wait up, so a batch can stop after this file.
  std::function<void()> aoCancelar = nullptr;
};

// What the user hears while the program waits (on the service, or decoding
// a long recording), as a progress callback for the client and the audio
// toolkit: a tick every `espera.intervaloDoTique`; false once Esc is pressed.
reconhecimento::Progresso esperaAudivel(const Espera& espera);

// Reports every outcome by voice, and every failure's details to the error
// log as well. While the service is working, a tick every few seconds, and
// Esc gives the request up. Returns what Google billed for the requests it
// answered, however the conversion ended, for the caller to say once (after
// one file, or after a whole batch). Throws only what nothing here can
// report: a failure of the console itself.
reconhecimento::Cobranca transcreve(const reconhecimento::Cliente& cliente, const Pedido& pedido,
                                    const Espera& espera = {});

// "Tempo de áudio cobrado pelo Google: " and the time in words, said and
// logged (with the plain seconds); nothing when no answer carried it.
void falaTempoCobrado(const reconhecimento::Cobranca& cobranca);
