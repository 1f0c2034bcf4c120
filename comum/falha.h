// How every subsystem fails: a Falha carries one of a closed set of kinds
// and a message, so a report can say both what failed and how.
// Threads: a Falha does not change once made, and every function here may
// run on any thread, so a failure can cross from a worker to the caller.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace comum {

// Every kind a Falha can have. A new kind needs its name in nomeDoTipo and
// its words in palavrasDoTipo.
enum class TipoDeFalha {
  Cancelado,
  ChaveAusente,
  ErroDeArquivo,
  ErroDeAudio,
  ErroDeCodificacao,
  ErroDeConexao,
  ErroDoServico,
  ErroDoTerminal,
  NadaReconhecido,
  NomeTomado,
  RegistroDanificado,
  RespostaInvalida,
  TempoEsgotado,
};

// The kind's name as the log records it ("ErroDeArquivo"). Never null.
const char* nomeDoTipo(TipoDeFalha tipo);

// The kind as the user hears it, in words that read well after "Mensagem de
// erro:" ("falha ao ler ou gravar um arquivo"). Never null.
const char* palavrasDoTipo(TipoDeFalha tipo);

struct Falha : std::runtime_error {
  Falha(TipoDeFalha tipo, const std::string& mensagem) : std::runtime_error(mensagem), tipo(tipo) {}
  TipoDeFalha tipo;
};

// The kind of any failure, for reports: a Falha's kind name, else the
// exception's type name ("std::bad_alloc").
std::string tipoDaFalha(const std::exception& e);

// The kind of any failure in words, for the user: a Falha's palavrasDoTipo,
// "falta de memória" for std::bad_alloc, else "falha inesperada no programa".
std::string falhaEmPalavras(const std::exception& e);

}  // namespace comum
