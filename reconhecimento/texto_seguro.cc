#include "reconhecimento/texto_seguro.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace texto_seguro {

namespace {

char minuscula(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool vaziaNaTela(utf8proc_int32_t c) {
  switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_CC:  // C0, DEL, C1 (NEL among them)
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      break;
  }
  // Bidirectional marks and overrides can reorder what follows on screen.
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string mascaraChave(const std::string& texto, const std::string& chave) {
  if (chave.empty() || texto.empty()) return texto;
  const std::size_t janela = std::min<std::size_t>(8, chave.size());
  if (texto.size() < janela) return texto;
  std::string chaveMinuscula(chave);
  std::transform(chaveMinuscula.begin(), chaveMinuscula.end(), chaveMinuscula.begin(), minuscula);
  std::string textoMinusculo(texto);
  std::transform(textoMinusculo.begin(), textoMinusculo.end(), textoMinusculo.begin(), minuscula);

  // Every window of the text that equals some window of the key; a longer
  // match is the union of its windows.
  std::vector<std::string> pedacos;
  for (std::size_t i = 0; i + janela <= chaveMinuscula.size(); ++i)
    pedacos.push_back(chaveMinuscula.substr(i, janela));
  std::sort(pedacos.begin(), pedacos.end());
  std::vector<bool> oculto(texto.size(), false);
  for (std::size_t i = 0; i + janela <= textoMinusculo.size(); ++i) {
    std::string_view v(textoMinusculo.data() + i, janela);
    if (std::binary_search(pedacos.begin(), pedacos.end(), v,
                           [](auto a, auto b) { return std::string_view(a) < std::string_view(b); }))
      std::fill_n(oculto.begin() + static_cast<long>(i), janela, true);
  }
  std::string saida;
  saida.reserve(texto.size());
  for (std::size_t i = 0; i < texto.size(); ++i) {
    if (!oculto[i]) {
      saida += texto[i];
    } else if (i == 0 || !oculto[i - 1]) {
      saida += "***";
    }
  }
  return saida;
}

std::string umaLinha(const std::string& texto, std::size_t maximo) {
  std::string saida;
  auto bytes = reinterpret_cast<const utf8proc_uint8_t*>(texto.data());
  std::size_t pontos = 0;
  std::size_t espaco = std::string::npos, pontosAteOEspaco = 0;  // the last space written
  for (std::size_t i = 0; i < texto.size() && pontos < maximo; ++pontos) {
    utf8proc_int32_t c = 0;
    utf8proc_ssize_t n = utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(texto.size() - i), &c);
    const bool invalido = n <= 0;
    const std::size_t tamanho = invalido ? 1 : static_cast<std::size_t>(n);
    if (pontos + 1 == maximo && i + tamanho < texto.size()) {
      // Never inside a word, when the line has a space to end at and
      // ending there keeps at least half of it: a longer "word" is data.
      const bool noMeio = !invalido && !vaziaNaTela(c) && c != ' ' && !saida.empty() && saida.back() != ' ';
      if (noMeio && espaco != std::string::npos && saida.find_first_not_of(' ') < espaco &&
          2 * pontosAteOEspaco >= maximo)
        saida.resize(espaco);
      while (!saida.empty() && saida.back() == ' ') saida.pop_back();
      saida += "\u2026";
      break;
    }
    if (invalido) saida += "\uFFFD";
    else if (vaziaNaTela(c) || c == ' ') {
      espaco = saida.size();
      pontosAteOEspaco = pontos;
      saida += ' ';
    } else {
      saida.append(texto, i, tamanho);
    }
    i += tamanho;
  }
  return saida;
}

std::string daMensagem(const std::string& texto, const std::string& chave) {
  return umaLinha(mascaraChave(texto, chave));
}

}  // namespace texto_seguro
