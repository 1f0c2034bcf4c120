// The speech-dispatcher back-end: every message goes to the user's server,
// which speaks it with the user's synthesizer, voice, rate and volume, in
// turn with the user's screen reader.
#include "console/voz_speechd.h"

#include <libspeechd.h>
#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <set>
#include <vector>

#include "console/sons.h"
#include "console/soletra.h"
#include "console/voz.h"

namespace _zuvo {

int velocidadeSpeechDispatcher(int ppm) {
  const double v = ppm <= 175 ? (ppm - 175) * 100.0 / (175 - 80) : (ppm - 175) * 100.0 / (500 - 175);
  const long r = std::lround(v);
  return static_cast<int>(r < -100 ? -100 : r > 100 ? 100 : r);
}

int volumeSpeechDispatcher(int volume) { return volume * 2 - 100; }

namespace {

using Relogio = std::chrono::steady_clock;

// How often a wait looks at the keyboard and at the connection: well inside
// the time a person notices between a key and silence.
constexpr auto kSondagem = std::chrono::milliseconds(5);
// A message the server neither finishes nor cancels in this long (plus a
// generous time per character) is given up on, so the program never hangs
// on a server that has stopped answering.
constexpr auto kLimiteBase = std::chrono::seconds(30);
constexpr auto kLimitePorCaractere = std::chrono::milliseconds(300);
constexpr auto kLimiteDoCancelamento = std::chrono::seconds(5);

// libspeechd's callbacks carry no context of their own. Message ids are the
// server's and never repeat, so one table for the process holds the
// messages that ended (spoken or cancelled) until their speaker looks.
struct Eventos {
  std::mutex m;
  std::condition_variable cv;
  std::set<std::size_t> terminadas;
};
Eventos& eventos() {
  // Never destroyed: libspeechd's thread may still report while the
  // process's statics are being torn down.
  static Eventos* e = new Eventos;
  return *e;
}

void aoTerminar(std::size_t mensagem, std::size_t, SPDNotificationType) {
  Eventos& e = eventos();
  {
    std::lock_guard<std::mutex> l(e.m);
    e.terminadas.insert(mensagem);
  }
  e.cv.notify_all();
}

// The id in a "225-<id>" reply to a command that queues a message.
int idDaResposta(const char* resposta) {
  if (!resposta) return -1;
  const std::string r(resposta);
  if (r.rfind("225-", 0) != 0) return -1;
  return std::atoi(r.c_str() + 4);
}

bool ehEspaco(const std::string& c) { return c == " " || c == "\t" || c == "\n"; }

class VozSpeechDispatcher : public Voz {
 public:
  VozSpeechDispatcher(SPDConnection* con, const configuracao::Ajustes& ajustes)
      : con_(con), ajustes_(ajustes), sons_(escalaDoVolume(ajustes.volume)) {}
  ~VozSpeechDispatcher() override {
    if (con_) spd_close(con_);
  }

  bool fala(const std::string& texto, const Interrompe& interrompe) override {
    if (reserva_) return reserva_->fala(texto, interrompe);
    if (texto.find_first_not_of(" \t\r\n") == std::string::npos) return true;
    if (interrompe && interrompe()) return false;
    const int id = spd_say(con_, SPD_MESSAGE, texto.c_str());
    if (id < 0) return perdeuServidor().fala(texto, interrompe);
    return espera(id, texto.size(), interrompe);
  }

  bool soletra(const std::string& texto, const Interrompe& interrompe) override {
    if (reserva_) return reserva_->soletra(texto, interrompe);
    // One character message each, so the server names every character in
    // the user's own way, and a key can fall between them.
    const std::vector<std::string> caracteres = caracteresParaSoletrar(texto);
    for (std::size_t i = 0; i < caracteres.size(); ++i) {
      const std::string& c = caracteres[i];
      if (!reserva_) {
        if (interrompe && interrompe()) return false;
        // A control character would break the protocol's line; it has no name.
        if (c.size() == 1 && static_cast<unsigned char>(c[0]) < 0x20 && !ehEspaco(c)) continue;
        // The server says nothing, and reports nothing, for a character
        // message holding a space: spaces are named here.
        const int id = ehEspaco(c) ? spd_say(con_, SPD_MESSAGE, nomeDoCaractere(c).c_str())
                                   : caractere(c);
        if (id >= 0) {
          if (!espera(id, c.size(), interrompe)) return false;
          continue;
        }
        perdeuServidor();
      }
      std::string resto;
      for (std::size_t j = i; j < caracteres.size(); ++j) resto += caracteres[j];
      return reserva_->soletra(resto, interrompe);
    }
    return true;
  }

  void clique() override {
    if (reserva_) return reserva_->clique();
    sons_.clique();
  }
  void tique() override {
    if (reserva_) return reserva_->tique();
    sons_.tique();
  }

 private:
  // SSIP's CHAR; libspeechd's spd_char does not hand back the message's id.
  int caractere(const std::string& c) {
    char* resposta = nullptr;
    const std::string comando = "CHAR " + c;
    const int r = spd_execute_command_with_reply(con_, comando.c_str(), &resposta);
    const int id = r == 0 ? idDaResposta(resposta) : -1;
    std::free(resposta);
    return id;
  }

  // Whether the server has closed the connection. Its socket is read by
  // libspeechd's own thread; looking at it does not disturb that.
  bool caiu() const {
    pollfd p{con_->socket, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
  }

  // Blocks until the server reports message `id` spoken (true) or
  // cancelled; a key (interrompe) cancels it and gives false.
  bool espera(int id, std::size_t tamanho, const Interrompe& interrompe) {
    Eventos& e = eventos();
    const auto chave = static_cast<std::size_t>(id);
    auto limite = Relogio::now() + kLimiteBase + kLimitePorCaractere * static_cast<long>(tamanho);
    bool cancelada = false;
    std::unique_lock<std::mutex> l(e.m);
    for (;;) {
      if (auto it = e.terminadas.find(chave); it != e.terminadas.end()) {
        e.terminadas.erase(it);
        return !cancelada;
      }
      // Never call into libspeechd holding the lock: its reader thread
      // needs it to deliver the very event awaited here.
      l.unlock();
      if (!cancelada && interrompe && interrompe()) {
        spd_cancel(con_);
        cancelada = true;
        limite = Relogio::now() + kLimiteDoCancelamento;
      }
      const bool semResposta = caiu() || Relogio::now() >= limite;
      l.lock();
      if (semResposta && e.terminadas.find(chave) == e.terminadas.end()) {
        l.unlock();
        // A server that stops answering would make every message wait this long.
        perdeuServidor();
        return !cancelada;
      }
      e.cv.wait_for(l, kSondagem);
    }
  }

  // The server went away or stopped answering mid-run: speech goes on
  // through espeak-ng.
  Voz& perdeuServidor() {
    std::cerr << "O speech-dispatcher deixou de responder; a fala segue pelo espeak-ng."
              << std::endl;
    spd_close(con_);
    con_ = nullptr;
    reserva_ = criaVozEspeakNg(ajustes_);
    return *reserva_;
  }

  SPDConnection* con_;
  configuracao::Ajustes ajustes_;
  SonsCurtos sons_;
  std::unique_ptr<Voz> reserva_;
};

}  // namespace

std::unique_ptr<Voz> criaVozSpeechDispatcher(const configuracao::Ajustes& ajustes, std::string& erro) {
  char* e = nullptr;
  SPDConnectionAddress* endereco = spd_get_default_address(&e);
  if (!endereco) {
    erro = e ? e : "endereço do servidor desconhecido";
    std::free(e);
    return nullptr;
  }
  // No socket, no server: said here, as libspeechd's own failure to
  // connect also loses a little memory.
  if (endereco->method == SPD_METHOD_UNIX_SOCKET && endereco->unix_socket_name) {
    struct stat st {};
    if (::stat(endereco->unix_socket_name, &st) != 0 || !S_ISSOCK(st.st_mode)) {
      erro = std::string("nenhum servidor em ") + endereco->unix_socket_name;
      SPDConnectionAddress__free(endereco);
      return nullptr;
    }
  }
  // Never autospawn: a server the user did not start would speak with
  // settings the user never chose, and outlive the program.
  SPDConnection* con = spd_open2("falatexo", "fala", nullptr, SPD_MODE_THREADED, endereco, 0, &e);
  SPDConnectionAddress__free(endereco);
  if (!con) {
    erro = e ? e : "sem resposta do servidor";
    std::free(e);
    return nullptr;
  }
  std::free(e);
  // libspeechd writes to its socket with write(): a server that goes away
  // would end the program with SIGPIPE instead of an error to handle.
  struct sigaction atual{};
  if (::sigaction(SIGPIPE, nullptr, &atual) == 0 && atual.sa_handler == SIG_DFL)
    std::signal(SIGPIPE, SIG_IGN);

  con->callback_end = aoTerminar;
  con->callback_cancel = aoTerminar;
  auto voz = std::make_unique<VozSpeechDispatcher>(con, ajustes);
  bool ok = spd_set_notification_on(con, SPD_END) == 0 &&
            spd_set_notification_on(con, SPD_CANCEL) == 0 &&
            spd_execute_command(con, "SET SELF PRIORITY MESSAGE") == 0 &&
            // speech-dispatcher's own default language is English.
            spd_set_language(con, "pt-BR") == 0;
  // Only what the settings name: the rest stays as the user set it up.
  if (ok && ajustes.voz) ok = spd_set_synthesis_voice(con, ajustes.voz->c_str()) == 0;
  if (ok && ajustes.velocidade)
    ok = spd_set_voice_rate(con, velocidadeSpeechDispatcher(*ajustes.velocidade)) == 0;
  if (ok && ajustes.volume) ok = spd_set_volume(con, volumeSpeechDispatcher(*ajustes.volume)) == 0;
  if (!ok) {
    erro = "o servidor recusou a configuração da fala";
    return nullptr;
  }
  return voz;
}

}  // namespace _zuvo
