// Base64 (standard alphabet, padded), as JSON carries audio bytes.
#pragma once

#include <string>

namespace base64 {

std::string codifica(const std::string& bytes);

// Appends the encoding to `saida`, so a large body is built without a copy.
void acrescenta(std::string& saida, const std::string& bytes);

}  // namespace base64
