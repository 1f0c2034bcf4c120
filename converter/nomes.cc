/*
 * Compares and finds file names the way a reader sees them. letras splits a name into Unicode
 * grapheme clusters and gives each one a case-folded NFC key and an accent-stripped key; chave and
 * chaveSemAcentos join those keys. localiza resolves a typed path one component at a time. It
 * keeps each component as written when it exists, and otherwise collects every folder entry with
 * the same key, so one typed path can fan out into several. caminhoCom derives sibling names such
 * as the transcript's.
 */
#include "converter/nomes.h"

#include <sys/stat.h>

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "comum/arquivos.h"
#include "comum/caminhos.h"
#include "comum/utf8.h"

namespace nomes {

namespace {

bool ehArquivoRegular(const std::string& caminho) {
  struct stat st;
  return stat(caminho.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Splits at every slash and keeps empty parts: "/a//b/" gives "", "a", "", "b", "". Keeping them
// lets localiza preserve leading and doubled slashes.
std::vector<std::string> componentes(const std::string& caminho) {
  std::vector<std::string> partes;
  std::string atual;
  for (char c : caminho) {
    if (c == '/') {
      partes.push_back(atual);
      atual.clear();
    } else {
      atual += c;
    }
  }
  partes.push_back(atual);
  return partes;
}

// ASCII, most of every name, without a library call.
Letra letraDe(std::string_view bytes) {
  // Lowers only A–Z. Both keys are equal because an ASCII character carries no accent: "B" gives
  // "b" and "b".
  if (bytes.size() == 1 && static_cast<unsigned char>(bytes[0]) < 0x80) {
    const char c = bytes[0];
    const std::string chave(1, c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return {chave, chave, 1};
  }
  // semAcento decomposes, drops combining marks and folds case, so "Ó" gives "o". chave recomposes
  // instead, so both encodings of "ó" give one key.
  std::string semAcento = comum::mapeia(bytes, UTF8PROC_STABLE | UTF8PROC_DECOMPOSE | UTF8PROC_STRIPMARK | UTF8PROC_CASEFOLD);
  std::string chave = comum::mapeia(bytes, UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD);
  // A mark with no letter under it is all there is to it.
  if (semAcento.empty()) semAcento = chave;
  return {std::move(chave), std::move(semAcento), bytes.size()};
}

}  // namespace

bool ehPasta(const std::string& caminho) {
  struct stat st{};
  return ::stat(caminho.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string minusculas(const std::string& texto) {
  std::string saida;
  saida.reserve(texto.size());
  comum::paraCadaCaractere(texto, [&](utf8proc_int32_t cp, std::string_view bytes) {
    if (cp < 0) {  // not UTF-8: keep the byte
      saida += bytes;
      return;
    }
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t m = utf8proc_encode_char(utf8proc_tolower(cp), buf);
    saida.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(m));
  });
  return saida;
}

std::vector<Letra> letras(const std::string& nome) {
  std::vector<Letra> saida;
  // Normalisation never reaches across the bounds of a character as
  // Unicode segments text, so each one is normalised alone.
  std::size_t inicio = 0, fim = 0;
  // `anterior` is the previous code point of the open cluster (-1 at its start) and `estado` is
  // utf8proc's break state. Both are reset whenever a cluster closes.
  utf8proc_int32_t anterior = -1, estado = 0;
  auto fecha = [&] {
    // Closes the byte range [inicio, fim) as one Letra when it is not empty.
    if (fim > inicio) saida.push_back(letraDe(std::string_view(nome).substr(inicio, fim - inicio)));
    inicio = fim;
    anterior = -1;
    estado = 0;
  };
  comum::paraCadaCaractere(nome, [&](utf8proc_int32_t cp, std::string_view bytes) {
    if (cp < 0) {
      fecha();
      // 0xFF never occurs in UTF-8, so no character's key is this one.
      const std::string chave = std::string("\xFF") + bytes[0];
      saida.push_back({chave, chave, 1});
      // The bad byte is a Letra of its own, and the next cluster starts right after it.
      inicio = fim = fim + 1;
      return;
    }
    // A break between the previous code point and this one closes the cluster before this one. So
    // "o" followed by a combining acute stays a single Letra.
    if (anterior >= 0 && utf8proc_grapheme_break_stateful(anterior, cp, &estado)) fecha();
    anterior = cp;
    fim += bytes.size();
  });
  fecha();
  return saida;
}

std::string chave(const std::string& nome) {
  std::string saida;
  saida.reserve(nome.size());
  for (const Letra& l : letras(nome)) saida += l.chave;
  return saida;
}

std::string chaveSemAcentos(const std::string& nome) {
  std::string saida;
  saida.reserve(nome.size());
  for (const Letra& l : letras(nome)) saida += l.semAcento;
  return saida;
}

std::vector<std::string> entradasEquivalentes(const std::string& pasta, const std::string& nome,
                                              const std::function<bool(const std::string&)>& aceita) {
  std::vector<std::string> achadas;
  const std::string procurada = chave(nome);
  comum::paraCadaEntrada(pasta.empty() ? "." : pasta, [&](const std::string& entrada) {
    // `aceita` runs only after the keys match, so its stat calls happen for candidates alone.
    if (chave(entrada) != procurada || (aceita && !aceita(entrada))) return;
    achadas.push_back(entrada);
  });
  return achadas;
}

std::vector<std::string> localiza(const std::string& digitado) {
  if (digitado.empty()) return {};
  // An exact, byte-for-byte regular file wins before any matching, so an existing name never
  // yields alternatives.
  if (ehArquivoRegular(digitado)) return {digitado};

  const std::vector<std::string> partes = componentes(digitado);
  // Every path reached so far, each ending in "/" (or empty, at the start).
  std::vector<std::string> caminhos = {""};
  // Stops early once no path is left, since nothing further can match.
  for (std::size_t i = 0; i < partes.size() && !caminhos.empty(); ++i) {
    const std::string& parte = partes[i];
    const bool ultima = i + 1 == partes.size();
    const std::string depois = ultima ? "" : "/";
    std::vector<std::string> seguintes;
    for (const std::string& caminho : caminhos) {
      // Empty parts, "." and ".." are copied literally and never matched. When one is the last
      // part it is dropped, because it cannot name a regular file.
      if (parte.empty() || parte == "." || parte == "..") {
        if (!ultima) seguintes.push_back(caminho + parte + depois);
        continue;
      }
      auto serve = [&](const std::string& nome) {
        return ultima ? ehArquivoRegular(caminho + nome) : ehPasta(caminho + nome);
      };
      // A part that exists as written is used alone and skips the folder scan. Only otherwise do
      // equivalents fan out, so "musica/A.wav" can reach both "Musica/a.wav" and "MUSICA/a.wav".
      if (serve(parte)) {
        seguintes.push_back(caminho + parte + depois);
        continue;
      }
      for (const std::string& entrada : entradasEquivalentes(caminho, parte, serve))
        seguintes.push_back(caminho + entrada + depois);
    }
    caminhos = std::move(seguintes);
  }
  // Byte order keeps the list of alike recordings the same from one run to the next.
  std::sort(caminhos.begin(), caminhos.end());
  return caminhos;
}

std::string avisoDeIguais(std::size_t quantos) {
  return "Há " + std::to_string(quantos) + " arquivos com esse nome, com maiúsculas ou acentos diferentes:";
}

std::string caminhoDoTexto(const std::string& caminho) { return caminhoCom(caminho, ".txt"); }

std::string caminhoCom(const std::string& caminho, const std::string& extensao) {
  const comum::PartesDoCaminho partes = comum::separa(caminho);
  // Searches for the dot in the name part only, so a dot in a folder name is ignored: "a.b/c"
  // gives "a.b/c.txt".
  const size_t ponto = partes.nome.rfind('.');
  if (ponto == std::string::npos) return caminho + extensao;
  return partes.pasta + partes.nome.substr(0, ponto) + extensao;
}

}  // namespace nomes
