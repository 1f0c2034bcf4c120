// The speech-dispatcher back-end: every message goes to the user's server,
// which speaks it with the user's synthesizer, voice, rate and volume, in
// turn with the user's screen reader.
//
// The server's own protocol (SSIP) is spoken here on the socket, every
// exchange with a time limit: the server's client library waits for replies
// with none and ends the process on a reply it cannot parse, and a server
// that is paused, restarting or not a speech server at all must cost the
// user a log line and a couple of seconds, never the program.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "console/escalas_speechd.h"
#include "console/sons.h"
#include "console/soletra.h"
#include "console/soquete.h"
#include "console/voz.h"

namespace _zuvo {

namespace {

using Relogio = std::chrono::steady_clock;

// Connecting, and each reply: a live server answers in milliseconds.
constexpr auto kLimiteDaResposta = std::chrono::seconds(2);
// The whole set-up, however the server spaces its replies.
constexpr auto kLimiteDoInicio = std::chrono::seconds(5);
// How often a wait looks at the keyboard: well inside the time a person
// notices between a key and silence.
constexpr auto kSondagem = std::chrono::milliseconds(5);
// A live server begins a message it has queued within a few hundred
// milliseconds (the synthesizer's start); one that has not begun in this
// long is stuck.
constexpr auto kLimiteDoComeco = std::chrono::seconds(2);
// Once a message has begun, a live server reports a mark at least this
// often: there is one at every word and inside long tokens, and the
// slowest voice says no word of them for this long. Slowness, digits read
// as many words or punctuation read aloud never come near it.
constexpr auto kLimiteEntreSinais = std::chrono::seconds(10);
// A cancelled message is reported as such at once; the key that cut it is
// not kept waiting for the report longer than this (a server held up by a
// stopped sound server may never send it). Whether the server is stuck is
// left to the next message, which has its own limits.
constexpr auto kEsperaDoCancelamento = std::chrono::milliseconds(100);
// A server that went away is tried again before a message, this often at
// most, and given this long to take the connection and set it up: a live
// one does it in milliseconds, and a missing socket costs nothing.
constexpr auto kIntervaloDaVolta = std::chrono::seconds(10);
constexpr auto kLimiteDaVolta = std::chrono::milliseconds(500);
// A server that stayed connected but stopped giving signs of life is tried
// again less often, since each try may cost a wait: this long at most,
// from connecting to the message begun, before espeak-ng says it.
constexpr auto kIntervaloDoTravado = std::chrono::seconds(30);
constexpr auto kLimiteDaTentativa = std::chrono::seconds(2);
// A reply line longer than this is no speech server's.
constexpr std::size_t kLinhaMaxima = 64 * 1024;
constexpr int kPortaPadrao = 6560;

const std::string kAvisoDaTroca = "O speech-dispatcher parou de responder; a fala continua com a voz do espeak-ng.";
const std::string kAvisoDaVolta = "A fala voltou para o speech-dispatcher.";
const std::string kAvisoDoInicio = "Não foi possível falar pelo speech-dispatcher; a fala segue com a voz do espeak-ng.";

// How a server failed: its connection is gone (it ended or was restarted);
// it is still there but gives no sign of life in time (stuck); or it
// answers what is not the protocol (no speech server).
enum class ComoFalhou { Caiu, Travou, Estranho };

// The server failed; the text says how, for the log.
struct FalhaDoServidor : std::runtime_error {
  explicit FalhaDoServidor(const std::string& motivo, ComoFalhou como = ComoFalhou::Estranho)
      : std::runtime_error(motivo), como(como) {}
  bool caiu() const { return como == ComoFalhou::Caiu; }
  ComoFalhou como;
};

struct RespostaSsip {
  int codigo = 0;
  std::vector<std::string> linhas;  // the text of every line, the last included
  bool ok() const { return codigo >= 200 && codigo < 300; }
};

// One connection to the server: commands and their replies, and the
// server's notifications of messages begun, spoken or cancelled and of the
// marks they reached, which may arrive before any reply.
class Conexao {
 public:
  explicit Conexao(int fd) : fd_(fd) {}
  ~Conexao() { ::close(fd_); }
  Conexao(const Conexao&) = delete;
  Conexao& operator=(const Conexao&) = delete;

  void envia(const std::string& dados, Relogio::time_point limite) {
    std::size_t feito = 0;
    while (feito < dados.size()) {
      // MSG_NOSIGNAL: a server gone away is an error here, not a SIGPIPE
      // ending the program.
      const ssize_t n = ::send(fd_, dados.data() + feito, dados.size() - feito,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        feito += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!aguarda(POLLOUT, limite)) throw FalhaDoServidor("o servidor não recebe os pedidos", ComoFalhou::Travou);
        continue;
      }
      throw FalhaDoServidor(std::string("a conexão caiu: ") + std::strerror(errno), ComoFalhou::Caiu);
    }
  }

  // Sends one command line and reads its reply.
  RespostaSsip comando(const std::string& linha, Relogio::time_point limite) {
    envia(linha + "\r\n", limite);
    return resposta(limite);
  }

  RespostaSsip resposta(Relogio::time_point limite) {
    RespostaSsip r;
    for (;;) {
      std::optional<std::string> linha = leLinha(limite);
      if (!linha) throw FalhaDoServidor("o servidor não respondeu", ComoFalhou::Travou);
      const auto [codigo, fim, texto] = analisa(*linha);
      if (codigo / 100 == 7) {
        evento(codigo, fim, texto);
        continue;
      }
      r.codigo = codigo;
      r.linhas.push_back(texto);
      if (fim) return r;
    }
  }

  // Reads whatever notifications arrive within `espera`.
  void recebeEventos(std::chrono::milliseconds espera) {
    const auto limite = Relogio::now() + espera;
    while (std::optional<std::string> linha = leLinha(limite)) {
      const auto [codigo, fim, texto] = analisa(*linha);
      if (codigo / 100 != 7) throw FalhaDoServidor("resposta fora de hora do servidor");
      evento(codigo, fim, texto);
      if (Relogio::now() >= limite) return;
    }
  }

  // Whether message `id` was reported begun; spoken or cancelled; the
  // last mark it reached.
  bool comecou(long id) const { return comecadas_.count(id) > 0; }
  bool terminou(long id) const { return terminadas_.count(id) > 0; }
  std::optional<std::string> marca(long id) const {
    const auto m = marcas_.find(id);
    if (m == marcas_.end()) return std::nullopt;
    return m->second;
  }
  // Marks reported on this connection so far, of any message.
  std::size_t marcasRecebidas() const { return marcasRecebidas_; }
  // Forgets what was reported of message `id`.
  void esquece(long id) {
    comecadas_.erase(id);
    terminadas_.erase(id);
    marcas_.erase(id);
  }
  // Forgets every message: a new one is all that is waited for, and what a
  // message left cut short reports late is of no use.
  void esqueceTodas() {
    comecadas_.clear();
    terminadas_.clear();
    marcas_.clear();
  }

  // One line, if the socket takes it now; for a server being left, whose
  // answer nobody waits for.
  void tentaEnviar(const std::string& linha) {
    (void)!::send(fd_, linha.data(), linha.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }

 private:
  struct Linha {
    int codigo;
    bool fim;
    std::string texto;
  };

  // "NNN-text" continues a reply, "NNN text" ends it.
  static Linha analisa(const std::string& l) {
    if (l.size() < 4 || !std::isdigit(static_cast<unsigned char>(l[0])) ||
        !std::isdigit(static_cast<unsigned char>(l[1])) ||
        !std::isdigit(static_cast<unsigned char>(l[2])) || (l[3] != '-' && l[3] != ' '))
      throw FalhaDoServidor("resposta que não é do speech-dispatcher");
    return {std::atoi(l.substr(0, 3).c_str()), l[3] == ' ', l.substr(4)};
  }

  // A notification: "7xx-<message id>", "7xx-<client id>", "7xx <event>".
  void evento(int codigo, bool fim, const std::string& texto) {
    if (!fim) {
      evento_.push_back(texto);
      return;
    }
    if (!evento_.empty()) {
      const long id = std::atol(evento_[0].c_str());
      // 702 END and 703 CANCELED end a message; marks and pauses do not.
      if (codigo == 701) comecadas_.insert(id);
      if (codigo == 702 || codigo == 703) terminadas_.insert(id);
      // "700-<message>", "700-<client>", "700-<mark>", "700 INDEX MARK".
      if (codigo == 700 && evento_.size() >= 3) {
        marcas_[id] = evento_[2];
        ++marcasRecebidas_;
      }
    }
    evento_.clear();
  }

  bool aguarda(short eventos, Relogio::time_point limite) {
    for (;;) {
      const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(limite - Relogio::now());
      if (resta.count() < 0) return false;
      pollfd p{fd_, eventos, 0};
      const int r = ::poll(&p, 1, static_cast<int>(resta.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) throw FalhaDoServidor(std::string("poll: ") + std::strerror(errno));
      if (r == 0) return false;
      if (p.revents & (POLLERR | POLLNVAL)) throw FalhaDoServidor("a conexão caiu", ComoFalhou::Caiu);
      return true;  // readable, writable, or hung up: the next call says which
    }
  }

  // The next line, without its "\r\n"; nothing when `limite` passes first.
  std::optional<std::string> leLinha(Relogio::time_point limite) {
    for (;;) {
      if (const auto fim = buffer_.find("\r\n"); fim != std::string::npos) {
        std::string linha = buffer_.substr(0, fim);
        buffer_.erase(0, fim + 2);
        return linha;
      }
      if (buffer_.size() > kLinhaMaxima) throw FalhaDoServidor("resposta que não é do speech-dispatcher");
      if (!aguarda(POLLIN, limite)) return std::nullopt;
      char bloco[4096];
      const ssize_t n = ::recv(fd_, bloco, sizeof bloco, MSG_DONTWAIT);
      if (n == 0) throw FalhaDoServidor("o servidor fechou a conexão", ComoFalhou::Caiu);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        throw FalhaDoServidor(std::string("a conexão caiu: ") + std::strerror(errno), ComoFalhou::Caiu);
      }
      buffer_.append(bloco, static_cast<std::size_t>(n));
    }
  }

  int fd_;
  std::string buffer_;
  std::vector<std::string> evento_;
  std::set<long> comecadas_, terminadas_;
  std::map<long, std::string> marcas_;
  std::size_t marcasRecebidas_ = 0;
};

// The id in a "225-<id>" reply to a command that queues a message.
long idDaMensagem(const RespostaSsip& r) {
  if (r.codigo != 225 || r.linhas.size() < 2) throw FalhaDoServidor("resposta que não é do speech-dispatcher");
  char* fim = nullptr;
  const long id = std::strtol(r.linhas[0].c_str(), &fim, 10);
  if (fim == r.linhas[0].c_str() || id < 0) throw FalhaDoServidor("resposta que não é do speech-dispatcher");
  return id;
}

// The text as the protocol carries it: ended by a line holding one dot, so
// a dot that starts the text or a line after CR LF is given a second one.
// Newlines alone pass as they are, and reach the synthesizer so.
std::string corpoDaMensagem(const std::string& texto) {
  std::string corpo;
  if (!texto.empty() && texto[0] == '.') corpo += '.';
  for (std::size_t i = 0; i < texto.size(); ++i) {
    corpo += texto[i];
    if (texto[i] == '\n' && i > 0 && texto[i - 1] == '\r' && i + 1 < texto.size() && texto[i + 1] == '.')
      corpo += '.';
  }
  return corpo + "\r\n.\r\n";
}

// What a byte of a message is, for where marks go.
enum class Classe { Espaco, Letra, Digito, Separador, Outro };
Classe classeDe(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || u < 0x20) return Classe::Espaco;
  if (c >= '0' && c <= '9') return Classe::Digito;
  // Any byte of a character beyond ASCII: accented letters, mostly.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || u >= 0x80) return Classe::Letra;
  if (c == '-' || c == '/' || c == '.' || c == '_') return Classe::Separador;
  return Classe::Outro;
}

// The text from byte `de` on as SSML, with a mark before each word and
// inside long tokens (where letters turn to digits or back, and after a
// hyphen, a slash, a dot or an underscore: "AUDIO-2026-12-14-WA0001" has
// six), each named by where it stands in the whole text. The server
// reports each as it is reached: the last says where a message cut short
// goes on, and each one that something is being said. Characters XML does
// not take become spaces.
std::string comMarcas(const std::string& texto, std::size_t de) {
  std::string ssml = "<speak>";
  Classe anterior = Classe::Espaco;
  for (std::size_t i = de; i < texto.size(); ++i) {
    const char c = texto[i];
    const Classe classe = classeDe(c);
    const bool letraOuDigito = classe == Classe::Letra || classe == Classe::Digito;
    const bool marca = classe != Classe::Espaco &&
                       (anterior == Classe::Espaco || (anterior == Classe::Separador && letraOuDigito) ||
                        (anterior == Classe::Letra && classe == Classe::Digito) ||
                        (anterior == Classe::Digito && classe == Classe::Letra));
    // Never inside a character of several bytes.
    if (marca && (static_cast<unsigned char>(c) & 0xC0) != 0x80) ssml += "<mark name=\"" + std::to_string(i) + "\"/>";
    anterior = classe;
    switch (c) {
      case '&': ssml += "&amp;"; break;
      case '<': ssml += "&lt;"; break;
      case '>': ssml += "&gt;"; break;
      default: ssml += classe == Classe::Espaco && c != '\n' && c != '\r' ? ' ' : c;
    }
  }
  return ssml + "</speak>";
}

bool ehEspaco(const std::string& c) { return c == " " || c == "\t" || c == "\n"; }

// How many words a voice says for `texto`: a run of letters is one, a
// number as many as it is read with ("2026", "dois mil e vinte e seis",
// five), and every other symbol one (read aloud, as a hyphen is).
std::size_t palavrasDitas(const std::string& texto) {
  std::size_t palavras = 0;
  for (std::size_t i = 0; i < texto.size();) {
    const Classe classe = classeDe(texto[i]);
    std::size_t fim = i + 1;
    while (fim < texto.size() && classeDe(texto[fim]) == classe && classe != Classe::Outro &&
           classe != Classe::Separador)
      ++fim;
    if (classe == Classe::Letra) {
      ++palavras;
    } else if (classe == Classe::Digito) {
      // Up to six digits, read as one number (at most about three words a
      // group of three, "e" between); longer runs, digit by digit.
      const std::size_t digitos = fim - i;
      palavras += digitos > 6 ? digitos : 3 * ((digitos + 2) / 3) + (digitos > 3 ? 1 : 0);
    } else if (classe != Classe::Espaco) {
      ++palavras;
    }
    i = fim;
  }
  return palavras;
}

// How long a module that reports no marks may take to speak `texto` once
// it has begun, at the rate `taxa` (-100..+100, read back onto words per
// minute by the scale the settings use): twice its speaking time, and five
// seconds for a module that has to load its voice first and for the audio
// still in the sound server's buffer.
std::chrono::milliseconds tempoParaFalar(const std::string& texto, int taxa) {
  const double segundos = static_cast<double>(palavrasDitas(texto)) / palavrasPorMinutoSpeechDispatcher(taxa) * 60.0;
  return std::chrono::milliseconds(std::lround(segundos * 2.0 * 1000.0)) + std::chrono::seconds(5);
}

// A connection set up for the program's messages, and the rate they are
// spoken at.
struct Sessao {
  std::unique_ptr<Conexao> con;
  int taxa = 0;
};

// Where the server listens, as SPEECHD_ADDRESS names it
// ("unix_socket[:path]" or "inet_socket[:host[:port]]"), else the per-user
// socket, waiting at most `espera`. Fills `erro` and gives -1 when nothing
// can be connected to.
int conecta(std::string& erro, std::chrono::milliseconds espera) {
  std::string endereco;
  if (const char* e = std::getenv("SPEECHD_ADDRESS"); e && *e) endereco = e;
  std::string caminho;
  sockaddr_storage destino{};
  socklen_t tamanho = 0;
  const bool inet = endereco.rfind("inet_socket", 0) == 0;
  if (inet) {
    std::string resto = endereco.size() > 11 && endereco[11] == ':' ? endereco.substr(12) : "";
    std::string host = resto.substr(0, resto.find(':'));
    int porta = kPortaPadrao;
    if (const auto dois = resto.find(':'); dois != std::string::npos) porta = std::atoi(resto.c_str() + dois + 1);
    if (host.empty() || host == "localhost") host = "127.0.0.1";
    // Only a numeric address: looking a name up could wait on the network
    // with no limit of ours.
    auto* v4 = reinterpret_cast<sockaddr_in*>(&destino);
    if (porta <= 0 || porta > 65535 || ::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) != 1) {
      erro = "endereço " + endereco + " não reconhecido";
      return -1;
    }
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(porta));
    tamanho = sizeof(sockaddr_in);
  } else {
    if (endereco.rfind("unix_socket:", 0) == 0) {
      caminho = endereco.substr(12);
    } else if (endereco.empty() || endereco == "unix_socket") {
      const char* r = std::getenv("XDG_RUNTIME_DIR");
      if (!r || !*r) {
        erro = "endereço do servidor desconhecido";
        return -1;
      }
      caminho = std::string(r) + "/speech-dispatcher/speechd.sock";
    } else {
      erro = "endereço " + endereco + " não reconhecido";
      return -1;
    }
    auto* un = reinterpret_cast<sockaddr_un*>(&destino);
    if (!existeSocket(caminho) || caminho.size() >= sizeof un->sun_path) {
      erro = "nenhum servidor em " + caminho;
      return -1;
    }
    un->sun_family = AF_UNIX;
    std::memcpy(un->sun_path, caminho.c_str(), caminho.size() + 1);
    tamanho = sizeof(sockaddr_un);
  }
  const int fd = ::socket(destino.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    erro = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&destino), tamanho) != 0) {
    // A listener whose queue is full, or a remote one, answers later.
    bool ok = errno == EINPROGRESS || errno == EAGAIN;
    if (ok) {
      pollfd p{fd, POLLOUT, 0};
      int r;
      do r = ::poll(&p, 1, static_cast<int>(espera.count()));
      while (r < 0 && errno == EINTR);
      int so = 0;
      socklen_t l = sizeof so;
      ok = r > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so, &l) == 0 && so == 0;
      if (!ok) errno = r == 0 ? ETIMEDOUT : so;
    }
    if (!ok) {
      erro = std::string("não foi possível conectar: ") + std::strerror(errno);
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

// What the program asks of every connection, in this order: its name,
// the notifications it waits on, its priority and language, and the
// settings the user named (the rest stays as the user set the server up).
// A voice the server does not list gives one line on standard error.
std::vector<std::string> comandosDaSessao(const AjustesDaFala& ajustes, Conexao& con,
                                          const std::function<Relogio::time_point()>& limite) {
  // The name's parts are separated by colons and end at the line's end.
  std::string usuario = std::getenv("USER") ? std::getenv("USER") : "";
  for (char& ch : usuario)
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_' && ch != '-' && ch != '.') ch = '_';
  std::vector<std::string> comandos = {
      "SET SELF CLIENT_NAME " + (usuario.empty() ? std::string("usuario") : usuario) + ":falatexo:fala",
      "SET SELF NOTIFICATION BEGIN on", "SET SELF NOTIFICATION END on", "SET SELF NOTIFICATION CANCEL on",
      "SET SELF NOTIFICATION INDEX_MARKS on", "SET SELF SSML_MODE on",
      "SET SELF PRIORITY MESSAGE",
      // speech-dispatcher's own default language is English.
      "SET SELF LANGUAGE pt-BR"};
  if (ajustes.voz) {
    const RespostaSsip vozes = con.comando("LIST SYNTHESIS_VOICES", limite());
    bool conhecida = false;
    for (std::size_t i = 0; vozes.ok() && i + 1 < vozes.linhas.size(); ++i)
      conhecida |= vozes.linhas[i].substr(0, vozes.linhas[i].find('\t')) == *ajustes.voz;
    if (conhecida) {
      comandos.push_back("SET SELF SYNTHESIS_VOICE " + *ajustes.voz);
    } else {
      std::cerr << "Voz \"" << *ajustes.voz
                << "\" não encontrada no speech-dispatcher; usando a voz pt-br." << std::endl;
    }
  }
  if (ajustes.velocidade)
    comandos.push_back("SET SELF RATE " + std::to_string(velocidadeSpeechDispatcher(*ajustes.velocidade)));
  if (ajustes.volume)
    comandos.push_back("SET SELF VOLUME " + std::to_string(volumeSpeechDispatcher(*ajustes.volume)));
  return comandos;
}

// Connects and sets a session up, all within `total`, each reply within
// kLimiteDaResposta. `comandos` empty: worked out here (comandosDaSessao)
// and kept for the next time. Null, with `erro` saying why, on any
// failure. Never autospawns: a server the user did not start would speak
// with settings the user never chose, and outlive the program.
std::optional<Sessao> abreSessao(const AjustesDaFala& ajustes, std::vector<std::string>& comandos,
                                 std::chrono::milliseconds total, std::string& erro) {
  const auto fimTotal = Relogio::now() + total;
  const int fd = conecta(erro, std::min<std::chrono::milliseconds>(kLimiteDaResposta, total));
  if (fd < 0) return std::nullopt;
  Sessao sessao{std::make_unique<Conexao>(fd), 0};
  const std::function<Relogio::time_point()> limite = [&] {
    return std::min(Relogio::now() + kLimiteDaResposta, fimTotal);
  };
  try {
    if (comandos.empty()) comandos = comandosDaSessao(ajustes, *sessao.con, limite);
    for (const std::string& c : comandos) {
      if (!sessao.con->comando(c, limite()).ok()) {
        erro = "o servidor recusou a configuração da fala";
        return std::nullopt;
      }
    }
    // The rate messages are timed by: the one set here, else the server's
    // (the user's default); a server that does not tell is taken at 0.
    if (ajustes.velocidade) {
      sessao.taxa = velocidadeSpeechDispatcher(*ajustes.velocidade);
    } else if (const RespostaSsip r = sessao.con->comando("GET RATE", limite()); r.ok() && r.linhas.size() >= 2) {
      sessao.taxa = std::clamp(std::atoi(r.linhas[0].c_str()), -100, 100);
    }
  } catch (const FalhaDoServidor& e) {
    erro = e.what();
    return std::nullopt;
  }
  return sessao;
}

class VozSpeechDispatcher : public Voz {
 public:
  VozSpeechDispatcher(Sessao sessao, std::vector<std::string> comandos, const AjustesDaFala& ajustes,
                      std::unique_ptr<SaidaDeSom> saidaDaReserva)
      : con_(std::move(sessao.con)),
        taxa_(sessao.taxa),
        comandos_(std::move(comandos)),
        ajustes_(ajustes),
        saidaDaReserva_(std::move(saidaDaReserva)),
        sons_(escalaDoVolume(ajustes.volume)) {}

  // Never reached at start: espeak-ng from the first message on, the switch
  // shown now and said before that message; the server is not tried again.
  VozSpeechDispatcher(const AjustesDaFala& ajustes, std::unique_ptr<SaidaDeSom> saidaDaReserva)
      : ajustes_(ajustes), saidaDaReserva_(std::move(saidaDaReserva)), sons_(escalaDoVolume(ajustes.volume)) {
    passaParaAReserva(kAvisoDoInicio);
  }

  bool fala(const std::string& texto, const Interrompe& interrompe) override {
    if (texto.find_first_not_of(" \t\r\n") == std::string::npos) return true;
    if (interrompe && interrompe()) return false;
    if (!volta(interrompe)) return false;
    std::size_t de = 0;
    bool repetida = false;
    if (const std::optional<bool> r = peloServidor(texto, de, repetida, interrompe)) return *r;
    if (!avisaNaReserva(interrompe)) return false;
    // Never a third time: a message the server was given again from the
    // same word and lost again is on the screen.
    return repetida || reserva_->fala(texto.substr(de), interrompe);
  }

  bool soletra(const std::string& texto, const Interrompe& interrompe) override {
    if (!volta(interrompe)) return false;
    // One character message each, so the server names every character in
    // the user's own way, and a key can fall between them.
    const std::vector<std::string> caracteres = caracteresParaSoletrar(texto);
    std::size_t i = 0;
    for (bool tentouDeNovo = false; con_ && i < caracteres.size();) {
      const std::string& c = caracteres[i];
      if (interrompe && interrompe()) return false;
      // A control character would break the protocol's line; it has no name.
      if (c.size() == 1 && static_cast<unsigned char>(c[0]) < 0x20 && !ehEspaco(c)) {
        ++i;
        continue;
      }
      try {
        // The server says nothing, and reports nothing, for a character
        // message holding a space: spaces are named here.
        std::size_t de = 0;
        const std::optional<long> id = ehEspaco(c) ? diz(nomeDoCaractere(c), de) : caractere(c);
        if (id && !espera(*id, c, interrompe)) return false;
        ++i;
      } catch (const FalhaDoServidor& e) {
        if (!recupera(e, tentouDeNovo)) break;
      }
    }
    if (i >= caracteres.size()) return true;
    std::string resto;
    for (std::size_t j = i; j < caracteres.size(); ++j) resto += caracteres[j];
    return avisaNaReserva(interrompe) && reserva_->soletra(resto, interrompe);
  }

  void clique() override {
    if (!con_) return reserva_->clique();
    sons_.clique();
  }
  void tique() override {
    if (!con_) return reserva_->tique();
    sons_.tique();
  }
  // The server's sound is its own: only espeak-ng in its place can be out.
  bool semSom() const override { return !con_ && reserva_ && reserva_->semSom(); }
  bool somVoltou() const override { return !con_ && reserva_ && reserva_->somVoltou(); }
  int sinalDoSom() override { return !con_ && reserva_ ? reserva_->sinalDoSom() : -1; }

 private:
  static Relogio::time_point limite() { return Relogio::now() + kLimiteDaResposta; }

  // Queues the text from byte `de` on; its id, or nothing when the server
  // refuses the text (it is on the screen all the same).
  std::optional<long> diz(const std::string& texto, std::size_t de) {
    con_->esqueceTodas();
    const RespostaSsip pronto = con_->comando("SPEAK", limite());
    if (pronto.codigo != 230) {
      if (pronto.ok()) throw FalhaDoServidor("resposta que não é do speech-dispatcher");
      return std::nullopt;
    }
    con_->envia(corpoDaMensagem(comMarcas(texto, de)), limite());
    const RespostaSsip r = con_->resposta(limite());
    if (!r.ok()) return std::nullopt;
    return idDaMensagem(r);
  }

  std::optional<long> caractere(const std::string& c) {
    con_->esqueceTodas();
    const RespostaSsip r = con_->comando("CHAR " + c, limite());
    if (!r.ok()) return std::nullopt;
    return idDaMensagem(r);
  }

  // Waits until the server reports message `id` (saying `texto`) spoken
  // (true) or cancelled; a key (interrompe) cancels it and gives false.
  // The server is stuck only when it stops giving signs of life: no BEGIN
  // by `comeco` (kLimiteDoComeco from now unless given), or, once begun, no
  // mark, END or CANCEL for kLimiteEntreSinais. With a module that has
  // reported no mark yet, the message's speaking time at the session's
  // rate, twice over and more (tempoParaFalar), stands for the marks.
  // `marca`, when given, follows the marks the message reaches, so it
  // holds where the server had got to should it fail.
  bool espera(long id, const std::string& texto, const Interrompe& interrompe, std::size_t* marca = nullptr,
              std::optional<Relogio::time_point> comeco = std::nullopt) {
    auto fim = comeco.value_or(Relogio::now() + kLimiteDoComeco);
    bool comecou = false, cancelada = false;
    std::size_t marcas = con_->marcasRecebidas();
    const auto segueAMarca = [&] {
      if (!marca) return;
      if (const std::optional<std::string> m = con_->marca(id)) {
        const unsigned long onde = std::strtoul(m->c_str(), nullptr, 10);
        if (onde > *marca) *marca = onde;
      }
    };
    for (;;) {
      segueAMarca();
      if (con_->terminou(id)) {
        con_->esquece(id);
        return !cancelada;
      }
      if (!cancelada && interrompe && interrompe()) {
        // Only a reply of the protocol's kind is asked for: whether the
        // server still had the message or not, its CANCELED or END follows.
        con_->comando("CANCEL SELF", limite());
        cancelada = true;
        fim = Relogio::now() + kEsperaDoCancelamento;
        continue;
      }
      if (!comecou && !cancelada && con_->comecou(id)) {
        comecou = true;
        fim = Relogio::now() + (comMarcas_ ? std::chrono::milliseconds(kLimiteEntreSinais) : tempoParaFalar(texto, taxa_));
      }
      if (con_->marcasRecebidas() != marcas) {
        // A sign of life: the message is being said, however slowly.
        marcas = con_->marcasRecebidas();
        comMarcas_ = true;
        if (comecou && !cancelada) fim = Relogio::now() + kLimiteEntreSinais;
      }
      if (Relogio::now() >= fim) {
        if (cancelada) {
          con_->esquece(id);
          return false;
        }
        if (!comecou)
          throw FalhaDoServidor("o servidor não começou a mensagem em " +
                                    std::to_string(std::chrono::seconds(kLimiteDoComeco).count()) + " segundos",
                                ComoFalhou::Travou);
        if (comMarcas_)
          throw FalhaDoServidor("o servidor não deu sinal da mensagem em " +
                                    std::to_string(std::chrono::seconds(kLimiteEntreSinais).count()) + " segundos",
                                ComoFalhou::Travou);
        throw FalhaDoServidor("o servidor não terminou a mensagem no tempo de falá-la", ComoFalhou::Travou);
      }
      try {
        con_->recebeEventos(std::chrono::duration_cast<std::chrono::milliseconds>(kSondagem));
      } catch (const FalhaDoServidor&) {
        segueAMarca();  // the marks read before the connection fell
        throw;
      }
    }
  }

  // Speaks the text from byte `de` on through the server; nothing when the
  // server was left, `de` then where it had got to (the last mark it
  // reached) and `repetida` whether it had been given the text again from
  // there already.
  std::optional<bool> peloServidor(const std::string& texto, std::size_t& de, bool& repetida,
                                   const Interrompe& interrompe) {
    for (bool tentouDeNovo = false; con_;) {
      const std::size_t inicio = de;
      try {
        const std::optional<long> id = diz(texto, de);
        return !id || espera(*id, texto.substr(de), interrompe, &de);
      } catch (const FalhaDoServidor& e) {
        if (tentouDeNovo && de == inicio) repetida = true;
        if (!recupera(e, tentouDeNovo)) return std::nullopt;
      }
    }
    return std::nullopt;
  }

  // After a failure: a connection that fell is tried once more at once (a
  // server restarted meanwhile takes over where this one stopped); else the
  // server is left. True when it is back.
  bool recupera(const FalhaDoServidor& e, bool& tentouDeNovo) {
    solta();
    if (e.caiu() && !tentouDeNovo) {
      tentouDeNovo = true;
      if (reconecta(kLimiteDaVolta)) return true;
    }
    deixaOServidor(e);
    return false;
  }

  // A server still there may yet speak what it was given: it is asked not
  // to, so two voices never speak at once.
  void solta() {
    if (con_) con_->tentaEnviar("CANCEL SELF\r\n");
    con_.reset();
  }

  bool reconecta(std::chrono::milliseconds limite) {
    ultimaTentativa_ = Relogio::now();
    std::string erro;
    std::optional<Sessao> sessao = abreSessao(ajustes_, comandos_, limite, erro);
    if (!sessao) return false;
    con_ = std::move(sessao->con);
    taxa_ = sessao->taxa;
    return true;
  }

  // While espeak-ng stands in, the server is tried again before a message:
  // one that went away every kIntervaloDaVolta at most (a missing socket
  // costs nothing), one that stayed connected but stopped giving signs of
  // life every kIntervaloDoTravado, each try kLimiteDaTentativa at most
  // from connecting to its first message begun. Back, it says so in its
  // own voice; a try that fails says nothing, and espeak-ng goes on. A
  // server that never worked, or answered what is no speech server's, is
  // not tried again. False when a key cut the notice.
  bool volta(const Interrompe& interrompe) {
    if (con_ || !podeVoltar_) return true;
    if (Relogio::now() - ultimaTentativa_ < (travou_ ? kIntervaloDoTravado : kIntervaloDaVolta)) return true;
    const auto fimDaTentativa = Relogio::now() + kLimiteDaTentativa;
    if (!reconecta(travou_ ? std::chrono::milliseconds(kLimiteDaTentativa) : kLimiteDaVolta)) return true;
    bool dito = true;
    try {
      const std::optional<long> id = diz(kAvisoDaVolta, 0);
      if (id) dito = espera(*id, kAvisoDaVolta, interrompe, nullptr, std::max(fimDaTentativa, Relogio::now()));
    } catch (const FalhaDoServidor& e) {
      solta();
      travou_ = e.como == ComoFalhou::Travou;
      podeVoltar_ = e.como != ComoFalhou::Estranho;
      ultimaTentativa_ = Relogio::now();
      return true;
    }
    std::cerr << "O speech-dispatcher voltou a responder; a fala volta para ele." << std::endl;
    mostraNaTela(kAvisoDaVolta);
    avisoPorDizer_ = false;
    return dito;
  }

  // The server is left: speech goes on through espeak-ng, and the user is
  // told why their voice changed.
  void deixaOServidor(const FalhaDoServidor& e) {
    std::cerr << "O speech-dispatcher parou de responder (" << e.what()
              << "); a fala continua com a voz do espeak-ng." << std::endl;
    podeVoltar_ = e.como != ComoFalhou::Estranho;
    travou_ = e.como == ComoFalhou::Travou;
    ultimaTentativa_ = Relogio::now();
    passaParaAReserva(kAvisoDaTroca);
  }

  // espeak-ng made first, so a notice of the switch is never shown for a
  // voice that could not start.
  void passaParaAReserva(const std::string& aviso) {
    if (!reserva_) reserva_ = criaVozEspeakNg(ajustes_, std::move(saidaDaReserva_));
    aviso_ = aviso;
    mostraNaTela(aviso_);
    avisoPorDizer_ = true;
  }

  // The switch said in espeak-ng's voice before the message it falls in;
  // said again before the next one when a key cut it.
  bool avisaNaReserva(const Interrompe& interrompe) {
    if (!avisoPorDizer_) return true;
    if (!reserva_->fala(aviso_, interrompe)) return false;
    avisoPorDizer_ = false;
    return true;
  }

  std::unique_ptr<Conexao> con_;  // null while the server is left
  int taxa_ = 0;
  std::vector<std::string> comandos_;  // the session's set-up, for a connection made again
  bool podeVoltar_ = false;            // the server was left because it went away or got stuck
  bool travou_ = false;                // it got stuck, rather than went away
  bool comMarcas_ = false;             // the server has reported a mark since the start
  Relogio::time_point ultimaTentativa_{};
  AjustesDaFala ajustes_;  // the speech settings alone, for espeak-ng should the server go
  std::unique_ptr<SaidaDeSom> saidaDaReserva_;
  SonsCurtos sons_;
  std::unique_ptr<Voz> reserva_;
  bool avisoPorDizer_ = false;
  std::string aviso_;  // the switch, as said in espeak-ng's voice
};

}  // namespace

std::unique_ptr<Voz> criaVozSpeechDispatcher(const AjustesDaFala& ajustes, std::string& erro,
                                            std::unique_ptr<SaidaDeSom> saidaDaReserva) {
  std::vector<std::string> comandos;
  std::optional<Sessao> sessao =
      abreSessao(ajustes, comandos, std::chrono::duration_cast<std::chrono::milliseconds>(kLimiteDoInicio), erro);
  if (!sessao) return nullptr;
  return std::make_unique<VozSpeechDispatcher>(std::move(*sessao), std::move(comandos), ajustes,
                                               std::move(saidaDaReserva));
}

std::unique_ptr<Voz> criaVozNoLugarDoSpeechDispatcher(const AjustesDaFala& ajustes) {
  return std::make_unique<VozSpeechDispatcher>(ajustes, nullptr);
}

}  // namespace _zuvo
