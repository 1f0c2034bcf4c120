// A stable digest of bytes: names state files after paths and tells
// whether a file still holds what was recorded of it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace estado {

// A stable 64-bit digest (FNV-1a) of bytes fed to it, in hexadecimal: the
// same on every build and run, unlike std::hash. Throws nothing; one
// object belongs to one thread at a time.
class Resumo {
 public:
  void acrescenta(const char* dados, std::size_t n);
  // 16 lowercase hexadecimal digits.
  std::string hex() const;

 private:
  unsigned long long h_ = 14695981039346656037ull;
};

// Whether `texto` has the shape of Resumo::hex(), as a record read back
// must before it vouches for anything.
bool ehResumo(const std::string& texto);

// The digest of `bytes` (a path, a file's content): a stable name, safe as
// a file name.
std::string resumo(std::string_view bytes);

}  // namespace estado
