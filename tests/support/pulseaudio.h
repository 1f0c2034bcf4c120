// A real PulseAudio server of the test's own: a null sink, a private socket
// that takes anonymous clients, and a recorder on the sink's monitor, so a
// test hears what reached the server. Stopped by its process id.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "support/fixtures.h"

namespace teste {

class ServidorPulseAudio {
 public:
  ServidorPulseAudio();
  ~ServidorPulseAudio();
  ServidorPulseAudio(const ServidorPulseAudio&) = delete;
  ServidorPulseAudio& operator=(const ServidorPulseAudio&) = delete;

  // Stops the server, as a crash or an update would; inicia() starts it
  // again on the same socket.
  void para();
  void inicia();
  // Freezes the server where it stands (SIGSTOP), as a stuck server would
  // be, and lets it carry on (SIGCONT).
  void pausa();
  void continua();

  // For PULSE_SERVER.
  std::string endereco() const { return "unix:" + (dir_ / "pulse.sock"); }

  // Records the null sink as 16-bit mono at `taxa` until termina(); returns
  // once the recording is running.
  void comecaAGravar(int taxa);
  std::vector<int16_t> terminaDeGravar();

 private:
  DirTemp dir_;
  pid_t pid_ = -1;
  pid_t gravador_ = -1;
};

}  // namespace teste
