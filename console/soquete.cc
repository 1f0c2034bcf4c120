/*
 * Tests a path with stat; a missing path or any stat error gives false.
 */
#include "console/soquete.h"

#include <sys/stat.h>

namespace _zuvo {

bool existeSocket(const std::string& caminho) {
  struct stat st {};
  return ::stat(caminho.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace _zuvo
