// A real speech-dispatcher server of the test's own: its own configuration
// and log folders, a private socket, audio through libao (no sound server
// needed) and the generic output module, whose "synthesizer" appends each
// message with its language, voice, rate and volume to a file, so speaking
// takes no time; or, asked for, its espeak-ng module, which speaks for real
// into a PulseAudio server (as long as the voice takes, reporting the
// marks it reaches) and writes nothing down. Stopped by its process id at
// the end.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "support/fixtures.h"

namespace teste {

// One message as the server handed it to its synthesizer.
struct MensagemFalada {
  std::string lingua, voz, velocidade, volume, texto;
};

class ServidorSpeechDispatcher {
 public:
  struct Opcoes {
    // Lines of the user's own speechd.conf ("DefaultRate 30").
    std::vector<std::string> configuracao;
    // A message holding this word takes two minutes to speak, unless
    // cancelled ("" for none).
    std::string palavraDemorada;
    // Where the socket goes; "" for a private folder of the server's own.
    std::string socket;
    // For PULSE_SERVER: speech by the espeak-ng module into that server.
    std::string pulse;
  };

  explicit ServidorSpeechDispatcher(Opcoes opcoes = {});
  ~ServidorSpeechDispatcher();
  ServidorSpeechDispatcher(const ServidorSpeechDispatcher&) = delete;
  ServidorSpeechDispatcher& operator=(const ServidorSpeechDispatcher&) = delete;

  // As SPEECHD_ADDRESS takes it: "unix_socket:<path>".
  std::string endereco() const { return "unix_socket:" + socket_; }
  // Every message spoken so far, in order. A message may reach the
  // synthesizer in several pieces (one per sentence).
  std::vector<MensagemFalada> mensagens() const;
  // Waits until some message satisfies `condicao`; false after `limite`.
  bool espera(const std::function<bool(const MensagemFalada&)>& condicao,
              std::chrono::milliseconds limite = std::chrono::seconds(30)) const;
  // Waits until a message holds `texto`.
  bool esperaTexto(const std::string& texto,
                   std::chrono::milliseconds limite = std::chrono::seconds(30)) const;
  // The file each message is appended to (also watched by benchmarks).
  std::string arquivo() const { return dir_ / "falas.txt"; }

 private:
  DirTemp dir_;
  std::string socket_;
  pid_t pid_ = -1;
};

// A stand-in on a unix socket for a speech-dispatcher that misbehaves, for
// SPEECHD_ADDRESS. It takes every connection and answers as `modo` says,
// from a thread of its own, until destroyed.
class ServidorDeFalaQuebrado {
 public:
  enum class Modo {
    Calado,         // never answers anything
    ParaAposInicio, // answers the set-up (SET, LIST, GET) like the real server, then nothing
    Estranho,       // answers every line with another service's text
    NaoComeca,      // answers like the real server, queues every message, never begins one
    NaoTermina,     // the same, and reports each message begun, never ended
    CaiNaMarca,     // the same, and the message's first three marks; then it is gone
    // Begins the first message it is given and reports its first two
    // marks, then gives no sign of it any more, though still connected;
    // every other message, on any connection, is begun, marked and ended
    // at once, as by a server that took back to answering.
    ParaDeMarcar,
  };
  explicit ServidorDeFalaQuebrado(Modo modo);
  ~ServidorDeFalaQuebrado();
  ServidorDeFalaQuebrado(const ServidorDeFalaQuebrado&) = delete;
  ServidorDeFalaQuebrado& operator=(const ServidorDeFalaQuebrado&) = delete;
  std::string endereco() const { return "unix_socket:" + (dir_ / "falso.sock"); }
  // Connections taken so far.
  int conexoes() const { return conexoes_; }

 private:
  void atende();
  DirTemp dir_;
  Modo modo_;
  int escuta_ = -1;
  int para_[2] = {-1, -1};  // a pipe: written to stop the thread
  std::atomic<int> conexoes_{0};
  std::thread thread_;
};

// An ALSA "default" device that writes everything played to a file, for a
// program started with ambiente() added to its environment (its HOME
// points at a folder holding the device's definition, and no PulseAudio
// server is found).
class SomEmArquivo {
 public:
  SomEmArquivo();
  std::vector<std::string> ambiente() const;
  // Bytes played so far (16-bit samples); 0 when the device was never opened.
  long long bytes() const;
  std::vector<int16_t> amostras() const;
  bool aberto() const;  // whether any program ever opened the device

 private:
  DirTemp dir_;
};

}  // namespace teste
