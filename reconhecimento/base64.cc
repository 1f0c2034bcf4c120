/*
 * Encodes bytes as padded standard base64, either appended whole to a string or as any character
 * range of the encoding computed on demand. The range form rebuilds each 3-byte group's four
 * characters and copies just the requested ones, so a sender can stream the encoding in slices of
 * any size.
 */
#include "reconhecimento/base64.h"

#include <algorithm>

namespace base64 {

namespace {

const char kAlfabeto[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The four characters of group `g` (bytes 3g..3g+2).
void grupo(const std::string& bytes, std::size_t g, char* saida) {
  std::size_t i = g * 3;
  // At the end of the input the group may hold one or two bytes; missing bytes count as zero and
  // their output characters become '='.
  std::size_t resto = std::min<std::size_t>(3, bytes.size() - i);
  unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
  if (resto > 1) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
  if (resto > 2) n |= static_cast<unsigned char>(bytes[i + 2]);
  saida[0] = kAlfabeto[(n >> 18) & 63];
  saida[1] = kAlfabeto[(n >> 12) & 63];
  saida[2] = resto > 1 ? kAlfabeto[(n >> 6) & 63] : '=';
  saida[3] = resto > 2 ? kAlfabeto[n & 63] : '=';
}

}  // namespace

void codificaTrecho(const std::string& bytes, std::size_t de, std::size_t n, char* destino) {
  char quatro[4];
  while (n > 0) {
    // Character position de lies in group de/4 at offset de%4; e.g. de=6 is group 1, offset 2.
    std::size_t g = de / 4, dentro = de % 4;
    if (dentro == 0 && n >= 4) {
      grupo(bytes, g, destino);
      destino += 4;
      de += 4;
      n -= 4;
      continue;
    }
    // A partial group at either end of the range: all four characters are encoded, then copied
    // from offset dentro, no further than the group's end.
    grupo(bytes, g, quatro);
    std::size_t k = std::min(n, 4 - dentro);
    std::copy_n(quatro + dentro, k, destino);
    destino += k;
    de += k;
    n -= k;
  }
}

void acrescenta(std::string& saida, const std::string& bytes) {
  saida.reserve(saida.size() + (bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    saida.push_back(kAlfabeto[(n >> 18) & 63]);
    saida.push_back(kAlfabeto[(n >> 12) & 63]);
    saida.push_back(kAlfabeto[(n >> 6) & 63]);
    saida.push_back(kAlfabeto[n & 63]);
  }
  std::size_t resto = bytes.size() - i;
  if (resto > 0) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (resto == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    saida.push_back(kAlfabeto[(n >> 18) & 63]);
    saida.push_back(kAlfabeto[(n >> 12) & 63]);
    saida.push_back(resto == 2 ? kAlfabeto[(n >> 6) & 63] : '=');
    saida.push_back('=');
  }
}

std::string codifica(const std::string& bytes) {
  std::string saida;
  acrescenta(saida, bytes);
  return saida;
}

}  // namespace base64
