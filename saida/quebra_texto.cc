// Wrapping of transcript text into lines of at most `largura` characters.
#include "saida/quebra_texto.h"

#include <optional>
#include <string>
#include <utf8proc.h>

#include "comum/falha.h"
#include "comum/utf8.h"

using comum::Falha;
using comum::TipoDeFalha;

namespace {

// Decodes UTF-8 and expands tabs to the next multiple of 8 columns; columns
// restart after a line feed or carriage return only. Line feed, vertical tab,
// form feed and carriage return then become a space, so the space is the only
// whitespace left.
std::u32string decodificaExpandindo(std::string_view texto) {
  std::u32string saida;
  saida.reserve(texto.size() + texto.size() / 8);
  std::size_t coluna = 0;
  comum::paraCadaCaractere(texto, [&](utf8proc_int32_t cp, std::string_view bytes) {
    if (cp < 0) {
      throw Falha(TipoDeFalha::ErroDeCodificacao,
                  "O texto não é UTF-8 válido: sequência inválida no byte " +
                      std::to_string(bytes.data() - texto.data()) + ".");
    }
    switch (cp) {
      case '\t': {
        const std::size_t espacos = 8 - coluna % 8;
        saida.append(espacos, U' ');
        coluna += espacos;
        break;
      }
      case '\n':
      case '\r':
        saida.push_back(U' ');
        coluna = 0;
        break;
      case '\v':
      case '\f':
        saida.push_back(U' ');
        ++coluna;
        break;
      default:
        saida.push_back(static_cast<char32_t>(cp));
        ++coluna;
    }
  });
  return saida;
}

// A word character is a letter (L*), a number (N*) or the underscore, in any
// script; a "letter" for the hyphen rule is a word character but a decimal
// digit (Nd), so the underscore counts and combining marks do not.
bool ehLetra(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

bool ehPalavra(char32_t c) {
  if (c < 0x80) return ehLetra(c) || (c >= '0' && c <= '9');
  return ehLetra(c) || utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_ND;
}

// Characters after which a run of hyphens stands as a dash of its own.
bool antesDeTravessao(char32_t c) {
  switch (c) {
    case '!': case '"': case '\'': case '&': case '.': case ',': case '?':
      return true;
    default:
      return ehPalavra(c);
  }
}

struct Segmento {
  std::size_t inicio;
  std::size_t fim;
  bool espaco;
  std::size_t tamanho() const { return fim - inicio; }
};

// Cuts the text into whitespace runs and words, words once more at hyphens
// between letters and around dashes, one segment at a time.
class Segmentador {
 public:
  explicit Segmentador(const std::u32string& t) : t_(t) {}

  std::optional<Segmento> proximo() {
    const std::size_t n = t_.size();
    const std::size_t i = pos_;
    if (i >= n) return std::nullopt;
    std::size_t j = i;
    if (t_[i] == U' ') {
      while (j < n && t_[j] == U' ') ++j;
      return corta(i, j, true);
    }
    if (i > 0 && antesDeTravessao(t_[i - 1])) {
      if (const std::size_t fim = fimDoTravessao(i)) return corta(i, fim, false);
    }
    for (j = i + 1; j < n && t_[j] != U' '; ++j) {
      if (t_[j] == U'-' && quebraNoHifen(j)) return corta(i, j + 1, false);
      if (antesDeTravessao(t_[j - 1]) && fimDoTravessao(j)) return corta(i, j, false);
    }
    return corta(i, j, false);
  }

 private:
  std::optional<Segmento> corta(std::size_t inicio, std::size_t fim, bool espaco) {
    pos_ = fim;
    return Segmento{inicio, fim, espaco};
  }

  bool letra(std::size_t k) const { return k < t_.size() && ehLetra(t_[k]); }
  bool hifen(std::size_t k) const { return k < t_.size() && t_[k] == U'-'; }

  // Two letters, or letter-hyphen-letter, right before the hyphen at `h`, and
  // the same right after it.
  bool quebraNoHifen(std::size_t h) const {
    const bool antes = (h >= 2 && letra(h - 2) && letra(h - 1)) ||
                       (h >= 3 && letra(h - 3) && hifen(h - 2) && letra(h - 1));
    const bool depois = letra(h + 1) && (letra(h + 2) || (hifen(h + 2) && letra(h + 3)));
    return antes && depois;
  }

  // End of a run of two or more hyphens at `k` followed by a word character,
  // or 0 when there is no such run.
  std::size_t fimDoTravessao(std::size_t k) const {
    std::size_t fim = k;
    while (fim < t_.size() && t_[fim] == U'-') ++fim;
    if (fim - k >= 2 && fim < t_.size() && ehPalavra(t_[fim])) return fim;
    return 0;
  }

  const std::u32string& t_;
  std::size_t pos_ = 0;
};

void acrescentaUtf8(std::string& saida, const std::u32string& t, std::size_t inicio,
                    std::size_t fim) {
  saida.reserve(fim - inicio);
  for (std::size_t k = inicio; k < fim; ++k) {
    const char32_t c = t[k];
    if (c < 0x80) {
      saida.push_back(static_cast<char>(c));
    } else {
      utf8proc_uint8_t buf[4];
      const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
      saida.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
    }
  }
}

}  // namespace

std::vector<std::string> transcrito::quebraTexto(std::string_view texto, std::size_t largura) {
  const std::u32string t = decodificaExpandindo(texto);
  Segmentador segmentador(t);
  std::vector<std::string> linhas;
  std::optional<Segmento> p = segmentador.proximo();
  while (p) {
    if (p->espaco && !linhas.empty()) {
      p = segmentador.proximo();
      if (!p) break;
    }
    // A line is always a contiguous stretch of the text.
    const std::size_t inicio = p->inicio;
    std::size_t fim = inicio;
    std::size_t tamanho = 0;
    Segmento ultimo{};
    while (p && tamanho + p->tamanho() <= largura) {
      tamanho += p->tamanho();
      fim = p->fim;
      ultimo = *p;
      p = segmentador.proximo();
    }
    if (p && fim == inicio && p->tamanho() > largura) {
      fim = p->fim;
      ultimo = *p;
      p = segmentador.proximo();
    }
    if (fim > inicio && ultimo.espaco) fim = ultimo.inicio;
    if (fim > inicio) {
      std::string linha;
      acrescentaUtf8(linha, t, inicio, fim);
      linhas.push_back(std::move(linha));
    }
  }
  return linhas;
}
