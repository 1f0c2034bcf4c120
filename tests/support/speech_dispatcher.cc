/*
 * Starts and drives the test's speech servers and a sound device that records to a file.
 * ServidorSpeechDispatcher writes a speechd.conf and a generic-module configuration into its
 * temporary folder, forks speech-dispatcher on a private socket, and waits until that socket
 * appears. The module's shell command appends each message as a record of separated fields to a
 * file, and mensagens() parses that file while espera() polls it. ServidorDeFalaQuebrado listens
 * on a unix socket and answers speech-protocol lines from its own thread, as its mode says, until
 * a byte on its pipe stops it. SomEmArquivo writes an ALSA definition whose default device dumps
 * raw samples to a file that its readers inspect.
 */
#include "support/speech_dispatcher.h"

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace teste {

namespace {

using Relogio = std::chrono::steady_clock;

// Field and record separators: a message may hold newlines and "|".
constexpr char kCampo = '\037';
// Ends each record the synthesis command appends; mensagens() first splits the file on this, then
// splits each record on kCampo.
constexpr char kRegistro = '\036';

}  // namespace

ServidorSpeechDispatcher::ServidorSpeechDispatcher(Opcoes opcoes) {
  const std::string conf = dir_ / "conf", log = dir_ / "log";
  std::filesystem::create_directories(conf + "/modules");
  std::filesystem::create_directories(log);
  // An empty option puts the socket inside dir_. A given path may lie elsewhere, so the next line
  // creates its parent folder.
  socket_ = opcoes.socket.empty() ? dir_ / "speechd.sock" : opcoes.socket;
  std::filesystem::create_directories(std::filesystem::path(socket_).parent_path());

  std::string speechd = "LogLevel 3\nLogDir \"" + log + "\"\n";
  // Without a PulseAudio server, the generic module records each message to the file. With one,
  // espeak-ng speaks through pulse and the file stays empty.
  speechd += opcoes.pulse.empty() ? "AudioOutputMethod \"libao\"\n"
                                    "AddModule \"generic\" \"sd_generic\" \"generic.conf\"\n"
                                    "DefaultModule generic\n"
                                  : "AudioOutputMethod \"pulse\"\n"
                                    "AddModule \"espeak-ng\" \"sd_espeak-ng\" \"espeak-ng.conf\"\n"
                                    "DefaultModule espeak-ng\n";
  // The test's own lines follow the defaults, so they can add settings such as a default rate.
  for (const std::string& l : opcoes.configuracao) speechd += l + "\n";
  escreveArquivo(conf + "/speechd.conf", speechd);

  // printf's octal escapes give the separators; the configuration reader
  // takes "\\" for one backslash.
  // The module fills in only the first $DATA of the command: the text is
  // kept in a shell variable for the second use.
  std::string comando = "t='$DATA'; printf '%s\\\\037%s\\\\037%s\\\\037%s\\\\037%s\\\\036' "
                        "'$LANGUAGE' '$VOICE' '$RATE' '$VOLUME' \\\"$t\\\" >> " + arquivo();
  // The record is appended before the check, so it shows at once while the module stays busy with
  // a two-minute sleep. That sleep is in the server's process group, which the destructor kills.
  if (!opcoes.palavraDemorada.empty())
    comando += "; case \\\"$t\\\" in *" + opcoes.palavraDemorada + "*) exec sleep 120;; esac";
  // Rate and volume are forced to integers, so the recorded fields hold whole numbers.
  escreveArquivo(conf + "/modules/generic.conf",
                 "GenericExecuteSynth \"" + comando + "\"\n"
                 "GenericMaxChunkLength 100000\n"
                 "GenericRateForceInteger 1\n"
                 "GenericVolumeForceInteger 1\n"
                 "GenericLanguage \"pt-br\" \"pt-br\" \"utf-8\"\n"
                 "GenericLanguage \"en\" \"en\" \"utf-8\"\n"
                 "AddVoice \"pt-br\" \"MALE1\" \"ptbr-teste\"\n"
                 "AddVoice \"pt-br\" \"FEMALE1\" \"Leticia\"\n"
                 "AddVoice \"en\" \"MALE1\" \"en-teste\"\n");
  // Created empty before the server starts, so readers find the file even before the first
  // message.
  escreveArquivo(arquivo(), "");

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork falhou");
  // Child: in a process group of its own, so one signal to -pid_ reaches the server and everything
  // it spawns.
  if (pid_ == 0) {
    ::setpgid(0, 0);
    if (!opcoes.pulse.empty()) ::setenv("PULSE_SERVER", opcoes.pulse.c_str(), 1);
    const std::string saida = log + "/saida.txt";
    // Both streams go to saida.txt, which the start-up failure message quotes.
    freopen(saida.c_str(), "w", stdout);
    freopen(saida.c_str(), "a", stderr);
    ::execlp("speech-dispatcher", "speech-dispatcher", "-s", "-t", "0", "-C", conf.c_str(),
             "-L", log.c_str(), "-c", "unix_socket", "-S", socket_.c_str(), "-P",
             (dir_ / "pid").c_str(), static_cast<char*>(nullptr));
    // Reached only when execlp fails; _exit skips the atexit handlers and stdio buffers copied by
    // fork.
    _exit(127);
  }
  // Parent: polls every 20 ms, for up to 30 s, until the socket exists.
  const auto fim = Relogio::now() + std::chrono::seconds(30);
  while (!existeSocket(socket_)) {
    int s;
    // A child that has already exited, including an exec failure with status 127, is reaped here
    // and ends the wait at once with its output.
    if (::waitpid(pid_, &s, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("speech-dispatcher terminou ao iniciar: " + leArquivo(log + "/saida.txt"));
    }
    if (Relogio::now() > fim) throw std::runtime_error("speech-dispatcher não abriu o socket");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

ServidorSpeechDispatcher::~ServidorSpeechDispatcher() {
  // Nothing to stop when no process id is recorded.
  if (pid_ <= 0) return;
  encerraProcesso(pid_, SIGTERM);
  // The module and a synthesis command it left running share its group.
  ::kill(-pid_, SIGKILL);
}

// The listening socket and the stop pipe must both exist before the thread starts, because atende
// polls both from its first call.
ServidorDeFalaQuebrado::ServidorDeFalaQuebrado(Modo modo) : modo_(modo) {
  const std::string caminho = dir_ / "falso.sock";
  escuta_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // Copying at most size-1 bytes into the zeroed sun_path keeps it NUL-terminated.
  std::strncpy(a.sun_path, caminho.c_str(), sizeof a.sun_path - 1);
  // A failure in socket, bind, listen or pipe2 throws with errno's text. The CLOEXEC flags keep
  // these descriptors out of the processes that tests start.
  if (escuta_ < 0 || ::bind(escuta_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(escuta_, 8) != 0 || ::pipe2(para_, O_CLOEXEC) != 0)
    throw std::runtime_error("servidor falso: " + std::string(std::strerror(errno)));
  // The thread holds this, which is one reason copying is deleted.
  thread_ = std::thread([this] { atende(); });
}

// One byte on the pipe wakes the poll in atende, which closes every client and returns. join must
// come before closing the descriptors that atende still polls.
ServidorDeFalaQuebrado::~ServidorDeFalaQuebrado() {
  (void)!::write(para_[1], "x", 1);
  thread_.join();
  // After a CaiNaMarca drop, atende has already closed the listener and set escuta_ to -1.
  if (escuta_ >= 0) ::close(escuta_);
  ::close(para_[0]);
  ::close(para_[1]);
}

// Index 0 of fds is the stop pipe, index 1 the listener, and index 2 onward one client each.
// recebido, emTexto and texto stay parallel to fds, so their slots 0 and 1 go unused.
void ServidorDeFalaQuebrado::atende() {
  std::vector<pollfd> fds = {{para_[0], POLLIN, 0}, {escuta_, POLLIN, 0}};
  std::vector<std::string> recebido(2);
  std::vector<bool> emTexto(2, false);  // between SPEAK and the lone dot
  std::vector<std::string> texto(2);    // the message being received
  // Message ids count across all connections, so the second message, on whichever connection, gets
  // id 2.
  long mensagens = 0;
  bool caiu = false;
  for (;;) {
    // Waits with no timeout; a failed poll is simply retried.
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    // A stop request wins over any pending client data.
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      const int c = ::accept4(escuta_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        ++conexoes_;
        fds.push_back({c, POLLIN, 0});
        recebido.emplace_back();
        emTexto.push_back(false);
        texto.emplace_back();
      }
    }
    // Slots appended by this round's accept have revents 0, so they are skipped until the next
    // poll.
    for (std::size_t i = 2; i < fds.size(); ++i) {
      // POLLHUP is included so that a closed peer is read once, gets 0 bytes, and is set aside.
      if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char b[4096];
      const ssize_t n = ::read(fds[i].fd, b, sizeof b);
      // A client that left stays in the list, closed only at the end.
      if (n <= 0) {
        fds[i].events = 0;
        continue;
      }
      recebido[i].append(b, static_cast<std::size_t>(n));
      // Splits on CRLF; a partial line stays in recebido[i] until a later read completes it.
      for (std::size_t fim; (fim = recebido[i].find("\r\n")) != std::string::npos;) {
        const std::string linha = recebido[i].substr(0, fim);
        recebido[i].erase(0, fim + 2);
        std::string resposta;
        // These four modes answer SPEAK, CHAR, GET RATE, CANCEL and SET the way the real server
        // does. Calado matches no branch below, so it never sends anything.
        const bool comoOReal = modo_ == Modo::NaoComeca || modo_ == Modo::NaoTermina || modo_ == Modo::CaiNaMarca ||
                               modo_ == Modo::ParaDeMarcar;
        // A message queued: its id, and BEGIN when this server gets that far.
        auto enfileira = [&] {
          // For the third message this gives "225-3", the queued line, and, unless the mode is
          // NaoComeca, the 701 BEGIN block for id 3.
          const std::string id = std::to_string(++mensagens);
          std::string r = "225-" + id + "\r\n225 OK MESSAGE QUEUED\r\n";
          if (modo_ != Modo::NaoComeca) r += "701-" + id + "\r\n701-1\r\n701 BEGIN\r\n";
          return r;
        };
        // The marks of the message in texto[i], the first `quantas`, as the
        // server reports them.
        auto marcas = [&](std::size_t quantas) {
          std::string r;
          std::size_t p = 0;
          // Scans for each mark opener in order; p += 12 skips its 12 characters, and the name
          // runs to the next quote. If the marks are a, b and c, quantas 2 reports a and b, and
          // npos reports all three, tagged with the id that enfileira just assigned.
          for (std::size_t k = 0; k < quantas && (p = texto[i].find("<mark name=\"", p)) != std::string::npos; ++k) {
            p += 12;
            r += "700-" + std::to_string(mensagens) + "\r\n700-1\r\n700-" +
                 texto[i].substr(p, texto[i].find('"', p) - p) + "\r\n700 INDEX MARK\r\n";
          }
          return r;
        };
        // Between SPEAK and the lone dot, every line, the dot included, is appended to texto[i]
        // with no separator.
        if (comoOReal && emTexto[i]) {
          texto[i] += linha;
          // Message 1 gets BEGIN and two marks, then nothing more; any later message gets all its
          // marks and END in the same reply.
          if (linha == "." && modo_ == Modo::ParaDeMarcar) {
            emTexto[i] = false;
            resposta = enfileira();
            if (mensagens == 1) {
              resposta += marcas(2);
            } else {
              resposta += marcas(std::string::npos);
              resposta += "702-" + std::to_string(mensagens) + "\r\n702-1\r\n702 END\r\n";
            }
          } else if (linha == ".") {
            emTexto[i] = false;
            resposta = enfileira();
            // NaoComeca and NaoTermina stop at the queued reply. CaiNaMarca sends its reply
            // itself, then leaves both loops so that every client and the listener are dropped.
            if (modo_ == Modo::CaiNaMarca) {
              resposta += marcas(3);
              (void)!::send(fds[i].fd, resposta.data(), resposta.size(), MSG_NOSIGNAL);
              caiu = true;
              break;
            }
          }
        } else if (comoOReal && linha == "SPEAK") {
          emTexto[i] = true;
          texto[i].clear();
          resposta = "230 OK RECEIVING DATA\r\n";
        } else if (comoOReal && linha.rfind("CHAR ", 0) == 0) {
          resposta = enfileira();
        } else if ((comoOReal || modo_ == Modo::ParaAposInicio) && linha == "GET RATE") {
          resposta = "251-0\r\n251 OK GET RETURNED\r\n";
        } else if (comoOReal && linha.rfind("CANCEL", 0) == 0) {
          resposta = "210 OK CANCELED\r\n";
        } else if (comoOReal && linha.rfind("SET ", 0) == 0) {
          resposta = "200 OK\r\n";
        } else if (modo_ == Modo::Estranho) resposta = "HTTP/1.1 400 Bad Request\r\n\r\n";
        else if (modo_ == Modo::ParaAposInicio && linha.rfind("SET ", 0) == 0) resposta = "200 OK\r\n";
        else if (modo_ == Modo::ParaAposInicio && linha.rfind("LIST ", 0) == 0)
          resposta = "249 OK VOICE LIST SENT\r\n";
        // A client gone is no reason to end the test with SIGPIPE.
        if (!resposta.empty()) (void)!::send(fds[i].fd, resposta.data(), resposta.size(), MSG_NOSIGNAL);
      }
      if (caiu) break;
    }
    if (caiu) break;
  }
  for (std::size_t i = 2; i < fds.size(); ++i) ::close(fds[i].fd);
  if (caiu) {
    // Gone as a killed server is: nobody listens, and no socket is left.
    ::close(escuta_);
    escuta_ = -1;
    ::unlink((dir_ / "falso.sock").c_str());
  }
}

// Reads the whole file on each call. A record whose field count is not five is dropped.
std::vector<MensagemFalada> ServidorSpeechDispatcher::mensagens() const {
  std::vector<MensagemFalada> v;
  const std::string tudo = leArquivo(arquivo());
  std::size_t inicio = 0;
  // A final record still lacking kRegistro, because the command is mid-write, is skipped until its
  // terminator lands.
  for (std::size_t fim; (fim = tudo.find(kRegistro, inicio)) != std::string::npos; inicio = fim + 1) {
    std::vector<std::string> campos;
    std::size_t a = inicio;
    // The check b < fim keeps the field search inside this record; the last field then runs from a
    // to fim.
    for (std::size_t b; (b = tudo.find(kCampo, a)) != std::string::npos && b < fim; a = b + 1)
      campos.push_back(tudo.substr(a, b - a));
    campos.push_back(tudo.substr(a, fim - a));
    if (campos.size() == 5) v.push_back({campos[0], campos[1], campos[2], campos[3], campos[4]});
  }
  return v;
}

bool ServidorSpeechDispatcher::espera(const std::function<bool(const MensagemFalada&)>& condicao,
                                      std::chrono::milliseconds limite) const {
  // The messages are checked before the deadline test, so even a zero limit looks once.
  const auto fim = Relogio::now() + limite;
  for (;;) {
    for (const auto& m : mensagens())
      if (condicao(m)) return true;
    if (Relogio::now() > fim) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool ServidorSpeechDispatcher::esperaTexto(const std::string& texto,
                                           std::chrono::milliseconds limite) const {
  // A substring match, so it finds text inside one sentence-sized piece; an empty texto is
  // satisfied by the first message.
  return espera([&](const MensagemFalada& m) { return m.texto.find(texto) != std::string::npos; },
                limite);
}

SomEmArquivo::SomEmArquivo() {
  // The file plugin copies raw bytes to som.raw while its slave is the null device, so nothing is
  // heard.
  escreveArquivo(dir_ / ".asoundrc",
                 "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" + (dir_ / "som.raw") +
                     "\"\n  format \"raw\"\n}\n");
}

std::vector<std::string> SomEmArquivo::ambiente() const {
  // A PulseAudio server that does not exist: the program falls through to ALSA.
  return {"HOME=" + dir_.caminho(), "PULSE_SERVER=unix:" + (dir_ / "sem-pulseaudio")};
}

long long SomEmArquivo::bytes() const {
  struct stat st {};
  // A missing file, meaning the device was never opened, counts as 0 bytes.
  return ::stat((dir_ / "som.raw").c_str(), &st) == 0 ? st.st_size : 0;
}

std::vector<int16_t> SomEmArquivo::amostras() const {
  const std::string b = leArquivo(dir_ / "som.raw");
  // Rounds down, so an odd trailing byte is ignored.
  std::vector<int16_t> v(b.size() / 2);
  for (std::size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<int16_t>(static_cast<unsigned char>(b[2 * i]) |
                                (static_cast<unsigned char>(b[2 * i + 1]) << 8));
  return v;
}

// Goes by whether som.raw exists.
bool SomEmArquivo::aberto() const { return existe(dir_ / "som.raw"); }

}  // namespace teste
