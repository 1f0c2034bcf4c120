/*
 * Implements the FNV-1a digest the header names, folding each byte into a 64-bit state.
 */
#include "estado/resumo.h"

#include <cstdio>

namespace estado {

void Resumo::acrescenta(const char* dados, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    h_ ^= static_cast<unsigned char>(dados[i]);
    h_ *= 1099511628211ull;
  }
}

std::string Resumo::hex() const {
  char buf[17];
  // Zero-padded: a state of 0xab prints as 00000000000000ab; buf holds 16 digits and the
  // terminator.
  std::snprintf(buf, sizeof buf, "%016llx", h_);
  return buf;
}

bool ehResumo(const std::string& texto) {
  if (texto.size() != 16) return false;
  for (char c : texto)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string resumo(std::string_view bytes) {
  Resumo r;
  r.acrescenta(bytes.data(), bytes.size());
  return r.hex();
}

}  // namespace estado
