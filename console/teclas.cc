#include "console/teclas.h"

#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <unistd.h>
#include <utf8proc.h>

namespace _zuvo {

namespace {

// How long the rest of an escape sequence may take to arrive. Terminals send
// a sequence in one write; a person cannot type Esc and "[" this fast.
constexpr int kEsperaSequenciaMs = 30;

std::string codigo(int c) { return std::string(1, static_cast<char>(c)); }

}  // namespace

std::string teclaDeSequencia(char final, int p1, int mod) {
  const int bits = mod > 1 ? mod - 1 : 0;
  const bool ctrl = bits & 4, alt = bits & 2;
  int efe = 0;
  switch (final) {
    case 'P': case 'Q': case 'R': case 'S': efe = final - 'P' + 1; break;
    case '~': case '^': case '$':
      if (p1 >= 11 && p1 <= 15) efe = p1 - 10;
      else if (p1 >= 17 && p1 <= 21) efe = p1 - 11;
      else if (p1 == 23 || p1 == 24) efe = p1 - 12;
      break;
    default: break;
  }
  if (efe) {
    if (ctrl) return codigo(94 + efe - 1);
    if (alt && efe == 1) return codigo(0x68);
    return codigo(59 + efe - 1);
  }
  switch (final) {
    case 'A': return codigo(0x48);
    case 'B': return codigo(0x50);
    case 'C': return codigo(0x4d);
    case 'D': return codigo(0x4b);
    case 'H': return codigo(0x47);
    case 'F': return codigo(0x4f);
    case '~': case '^': case '$':
      switch (p1) {
        case 1: case 7: return codigo(0x47);
        case 2: return codigo(0x52);
        case 3: return codigo(0x53);
        case 4: case 8: return codigo(0x4f);
        case 5: return codigo(0x49);
        case 6: return codigo(0x51);
        default: return "";
      }
    default: return "";
  }
}

bool LeitorDeTeclas::recebe(int ms) {
  if (fim_) return false;
  pollfd p{fd_, POLLIN, 0};
  int r = ::poll(&p, 1, ms);
  if (r <= 0) return false;  // timeout, or a signal: the caller decides
  if (p.revents & POLLIN) {
    char buf[256];
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      bruto_.append(buf, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
    fim_ = true;  // end of input, or EIO from a hung-up terminal
    return false;
  }
  fim_ = true;  // POLLHUP / POLLERR / POLLNVAL with nothing to read
  return false;
}

bool LeitorDeTeclas::garante(std::size_t n) {
  while (bruto_.size() < n) {
    if (!recebe(kEsperaSequenciaMs)) return false;
  }
  return true;
}

bool LeitorDeTeclas::pendente() {
  if (!bruto_.empty() || fim_) return true;
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && p.revents != 0;
}

bool LeitorDeTeclas::aguarda(int outro) {
  for (;;) {
    if (!bruto_.empty() || fim_) return true;
    pollfd p[2] = {{fd_, POLLIN, 0}, {outro, POLLIN, 0}};
    const int r = ::poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || p[0].revents) return true;
    if (p[1].revents) return false;
  }
}

std::optional<std::string> LeitorDeTeclas::leTecla() { return proxima(true); }

std::optional<std::string> LeitorDeTeclas::leTeclaSeHouver() { return proxima(false); }

std::optional<std::string> LeitorDeTeclas::proxima(bool esperar) {
  for (;;) {
    if (bruto_.empty()) {
      if (fim_) return std::nullopt;
      // Bytes that made no key (a mouse report, a stray byte) must not turn
      // a poll into a wait.
      if (!recebe(esperar ? -1 : 0) && !esperar) return std::nullopt;
      continue;
    }
    const auto c = static_cast<unsigned char>(bruto_[0]);
    std::optional<std::string> tecla;
    if (c == 0x1b) {
      tecla = decodificaEscape();
    } else if (c >= 0x80) {
      tecla = decodificaUtf8(c);
    } else {
      bruto_.erase(0, 1);
      if (c == '\r' || c == '\n') tecla = "\r";
      else if (c == 0x7f || c == 0x08) tecla = "\b";
      else if (c != 0) tecla = std::string(1, static_cast<char>(c));
      // A typed NUL would pass for the first half of an extended key: dropped.
    }
    if (tecla) return tecla;
  }
}

std::optional<std::string> LeitorDeTeclas::decodificaEscape() {
  auto descarta = [this](std::size_t n) -> std::optional<std::string> {
    bruto_.erase(0, n);
    return std::nullopt;
  };
  // A lone Esc, or Alt+key (Esc, then the key on the next read).
  if (!garante(2) || (bruto_[1] != '[' && bruto_[1] != 'O')) {
    bruto_.erase(0, 1);
    return std::string("\x1b");
  }
  const char tipo = bruto_[1];
  if (!garante(3)) return descarta(2);

  if (tipo == '[' && bruto_[2] == '[') {  // Linux console F1..F5: ESC [ [ A..E
    if (!garante(4)) return descarta(3);
    const char f = bruto_[3];
    bruto_.erase(0, 4);
    if (f >= 'A' && f <= 'E') return std::string(1, '\0') + codigo(59 + f - 'A');
    return std::nullopt;
  }

  // Parameters, then a final byte. "$" ends rxvt's shifted keys.
  std::size_t i = 2;
  for (;;) {
    if (i > 32 || !garante(i + 1)) return descarta(i);
    const auto x = static_cast<unsigned char>(bruto_[i]);
    if (x == '$' || (x >= 0x40 && x <= 0x7e)) break;
    if (x < 0x20 || x > 0x3f) return descarta(i);  // broken sequence: keep the stray byte
    ++i;
  }
  const char final = bruto_[i];
  const std::string params = bruto_.substr(2, i - 2);
  bruto_.erase(0, i + 1);

  // Private sequences (mouse reports, "<", "?") are no keys.
  if (params.find_first_not_of("0123456789;") != std::string::npos) return std::nullopt;
  int numeros[2] = {0, 1};
  int n = 0;
  for (std::size_t pos = 0; !params.empty() && pos <= params.size() && n < 2; ++n) {
    std::size_t fimNum = params.find(';', pos);
    if (fimNum == std::string::npos) fimNum = params.size();
    if (fimNum > pos) numeros[n] = std::atoi(params.substr(pos, fimNum - pos).c_str());
    pos = fimNum + 1;
  }
  int p1 = numeros[0], mod = numeros[1];
  if (tipo == 'O' && n == 1) {  // old SS3 form with the modifier alone: ESC O 5 P
    mod = p1;
    p1 = 1;
  }
  if (final == '^') mod = 5;
  if (final == '$') mod = 2;
  const std::string c = teclaDeSequencia(final, p1, mod);
  if (c.empty()) return std::nullopt;
  return std::string(1, '\0') + c;
}

std::optional<std::string> LeitorDeTeclas::decodificaUtf8(unsigned char primeiro) {
  std::size_t n = primeiro >= 0xf0 ? 4 : primeiro >= 0xe0 ? 3 : primeiro >= 0xc0 ? 2 : 1;
  if (n == 1) {  // a stray continuation byte
    bruto_.erase(0, 1);
    return std::nullopt;
  }
  for (std::size_t k = 1; k < n; ++k) {
    if (!garante(k + 1) || (static_cast<unsigned char>(bruto_[k]) & 0xc0) != 0x80) {
      bruto_.erase(0, k);
      return std::nullopt;
    }
  }
  std::string ch = bruto_.substr(0, n);
  bruto_.erase(0, n);
  utf8proc_int32_t cp;
  if (utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(ch.data()),
                       static_cast<utf8proc_ssize_t>(n), &cp) != static_cast<utf8proc_ssize_t>(n)) {
    return std::nullopt;  // overlong or out of range
  }
  return ch;
}

std::string nomeDaTecla(const std::string& tecla) {
  if (tecla.size() == 2 && tecla[0] == '\0') {
    const int c = static_cast<unsigned char>(tecla[1]);
    if (c >= 59 && c <= 70) return "F" + std::to_string(c - 58);
    if (c >= 94 && c <= 105) return "control F" + std::to_string(c - 93);
    switch (c) {
      case 0x47: return "home";
      case 0x48: return "seta para cima";
      case 0x49: return "page up";
      case 0x4b: return "seta para a esquerda";
      case 0x4d: return "seta para a direita";
      case 0x4f: return "end";
      case 0x50: return "seta para baixo";
      case 0x51: return "page down";
      case 0x52: return "insert";
      case 0x53: return "delete";
      default: return "tecla especial";
    }
  }
  if (tecla.size() == 1) {
    const auto c = static_cast<unsigned char>(tecla[0]);
    switch (c) {
      case '\r': return "enter";
      case 0x1b: return "esc";
      case '\t': return "tab";
      case '\b': return "backspace";
      case ' ': return "espaço";
      default: break;
    }
    if (c < 0x20) return std::string("control ") + static_cast<char>('a' + c - 1);
  }
  return "";
}

}  // namespace _zuvo
