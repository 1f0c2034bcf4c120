/*
 * Turns timed words into subtitle cues and reads back what a file holds. monta cleans each word
 * with limpa and gathers words into a cue until a sentence end, a pause, the duration limit or the
 * line layout (linhasDe, cabe) closes it. fecha then stamps the cue in milliseconds, so cues never
 * overlap. formata writes the cues with tempo and, for WebVTT, escapaVtt. conteudoDe finds time
 * lines by their arrow, which holds because limpa leaves no "-->" in cue text.
 */
#include "saida/legendas.h"

#include <algorithm>
#include <cstdio>

#include "comum/utf8.h"

namespace legendas {

namespace {

// Counts bytes that are not UTF-8 continuation bytes (10xxxxxx): "ção" is 5 bytes but 3
// characters.
std::size_t caracteres(const std::string& s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Controls (C0, DEL, C1) would end a cue early or do mischief in a player.
std::string limpa(const std::string& palavra) {
  std::string limpo;
  // Bytes that are not UTF-8 stay as they came.
  comum::paraCadaCaractere(palavra, [&](utf8proc_int32_t cp, std::string_view ch) {
    if ((cp >= 0 && cp < 0x20) || (cp >= 0x7f && cp < 0xa0)) return;
    limpo += ch;
  });
  // An arrow would read as a time line.
  for (std::size_t i; (i = limpo.find("-->")) != std::string::npos;) limpo.replace(i, 3, "->");
  // Each search starts again from the front, so "--->" becomes "-->" and then "->".
  return limpo;
}

// Closing quotes and brackets are stripped before the last mark is checked: `fim."` and `sim!”`
// both end a sentence.
bool terminaFrase(std::string p) {
  while (!p.empty() && std::string("\"')]").find(p.back()) != std::string::npos) p.pop_back();
  for (const std::string fecho : {"»", "”", "’"})
    if (p.size() >= fecho.size() && p.compare(p.size() - fecho.size(), fecho.size(), fecho) == 0)
      p.resize(p.size() - fecho.size());
  if (p.empty()) return false;
  if (p.back() == '.' || p.back() == '?' || p.back() == '!') return true;
  // "…" is three bytes in UTF-8.
  return p.size() >= 3 && p.compare(p.size() - 3, 3, "…") == 0;
}

// Greedy lines of at most kCaracteresPorLinha; a longer word alone on its line.
std::vector<std::string> linhasDe(const std::vector<std::string>& palavras) {
  std::vector<std::string> linhas;
  for (const std::string& p : palavras) {
    // The join costs one space; a word that does not fit starts a new line, so a word over
    // kCaracteresPorLinha stands alone on one.
    if (!linhas.empty() && caracteres(linhas.back()) + 1 + caracteres(p) <= kCaracteresPorLinha)
      linhas.back() += " " + p;
    else
      linhas.push_back(p);
  }
  return linhas;
}

// monta calls this only with two or more words, so a word too long for a line closes the cue
// before it and again before the word after it.
bool cabe(const std::vector<std::string>& palavras) {
  const std::vector<std::string> linhas = linhasDe(palavras);
  if (linhas.size() > kLinhasPorDeixa) return false;
  for (const std::string& l : linhas)
    if (caracteres(l) > kCaracteresPorLinha) return false;
  return true;
}

// Rounds microseconds to the nearest millisecond, half up: 1500 us gives 2 ms, 1499 us gives 1 ms.
long long emMs(long long us) { return (us + 500) / 1000; }

// 3723004 ms gives "01:02:03,004"; hours can grow past two digits.
std::string tempo(long long ms, char separador) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld%c%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                separador, ms % 1000);
  return buf;
}

std::string escapaVtt(const std::string& s) {
  std::string e;
  for (char c : s) {
    if (c == '&') e += "&amp;";
    else if (c == '<') e += "&lt;";
    else if (c == '>') e += "&gt;";
    else e.push_back(c);
  }
  return e;
}

}  // namespace

std::optional<Formato> formatoDe(const std::string& ajuste) {
  if (ajuste == "srt") return Formato::Srt;
  if (ajuste == "vtt") return Formato::Vtt;
  return std::nullopt;
}

const char* extensao(Formato formato) { return formato == Formato::Srt ? ".srt" : ".vtt"; }

std::vector<Deixa> monta(const std::vector<reconhecimento::Palavra>& palavras, long long naoAntesDeMs) {
  std::vector<Deixa> deixas;
  std::vector<std::string> atuais;
  long long inicioUs = 0, fimUs = 0;
  bool fimDeFrase = false;
  // limite is the earliest a cue may start: first naoAntesDeMs (negative taken as 0), then each
  // closed cue's end.
  long long limite = std::max(0LL, naoAntesDeMs);
  // With the cue before ending at 5000 ms and words from 4990000 to 6200000 us, the cue runs 5000
  // to 6200 ms; a cue ending at or before its start is stretched to start + 1 ms.
  auto fecha = [&] {
    if (atuais.empty()) return;
    Deixa d;
    d.inicioMs = std::max(emMs(inicioUs), limite);
    d.fimMs = std::max(emMs(fimUs), d.inicioMs + 1);
    d.linhas = linhasDe(atuais);
    limite = d.fimMs;
    deixas.push_back(std::move(d));
    atuais.clear();
  };
  for (const reconhecimento::Palavra& p : palavras) {
    std::string texto = limpa(p.texto);
    if (texto.empty()) continue;
    // Negative times count as 0, and an end before its start is moved to the start.
    const long long comeco = std::max(p.inicioUs, 0LL), termino = std::max(p.fimUs, comeco);
    if (!atuais.empty()) {
      std::vector<std::string> com = atuais;
      com.push_back(texto);
      // The pause runs from the cue's latest end to this word's start, the duration from the cue's
      // start to this word's end, both in microseconds.
      if (fimDeFrase || comeco - fimUs > kPausaMs * 1000 || termino - inicioUs > kDuracaoMaximaMs * 1000 || !cabe(com))
        fecha();
    }
    if (atuais.empty()) inicioUs = comeco;
    atuais.push_back(texto);
    fimUs = std::max(fimUs, termino);
    // fimUs still holds the closed cue's end, so the first word of a new cue resets it.
    if (atuais.size() == 1) fimUs = termino;
    // Checked when the next word comes, so the sentence's last word stays in its cue.
    fimDeFrase = terminaFrase(texto);
  }
  fecha();
  return deixas;
}

std::string cabecalho(Formato formato) { return formato == Formato::Vtt ? "WEBVTT\n\n" : ""; }

std::string formata(const std::vector<Deixa>& deixas, Formato formato, int primeiro) {
  std::string s;
  int numero = primeiro;
  const char separador = formato == Formato::Srt ? ',' : '.';
  for (const Deixa& d : deixas) {
    if (formato == Formato::Srt) s += std::to_string(numero++) + "\n";
    s += tempo(d.inicioMs, separador) + " --> " + tempo(d.fimMs, separador) + "\n";
    for (const std::string& l : d.linhas) s += (formato == Formato::Vtt ? escapaVtt(l) : l) + "\n";
    s += "\n";
  }
  return s;
}

// Reads the end time after each " --> " and skips lines that do not scan. "00:00:01,000 -->
// 00:00:02,500" gives 2500; fimMs is the last such line's end.
Conteudo conteudoDe(const std::string& bytes) {
  Conteudo c;
  std::size_t inicio = 0;
  while (inicio < bytes.size()) {
    std::size_t fim = bytes.find('\n', inicio);
    if (fim == std::string::npos) fim = bytes.size();
    const std::string linha = bytes.substr(inicio, fim - inicio);
    inicio = fim + 1;
    const std::size_t seta = linha.find(" --> ");
    if (seta == std::string::npos) continue;
    // Cue text never holds an arrow (see limpa): a time line.
    const std::string t = linha.substr(seta + 5);
    long long h = 0, m = 0, s = 0, ms = 0;
    char sep = 0;
    if (std::sscanf(t.c_str(), "%lld:%lld:%lld%c%lld", &h, &m, &s, &sep, &ms) != 5) continue;
    ++c.deixas;
    c.fimMs = ((h * 60 + m) * 60 + s) * 1000 + ms;
  }
  return c;
}

}  // namespace legendas
