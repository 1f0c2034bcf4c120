#include "reconhecimento/base64.h"

namespace base64 {

void acrescenta(std::string& saida, const std::string& bytes) {
  static const char kAlfabeto[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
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
