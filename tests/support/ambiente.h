// Environment variables for the length of a scope.
#pragma once

#include <optional>
#include <string>

namespace teste {

// Sets `nome` to `valor` (or unsets it, for nullopt) and puts back what was
// there when the scope ends.
class ComVariavel {
 public:
  ComVariavel(std::string nome, std::optional<std::string> valor);
  ~ComVariavel();
  ComVariavel(const ComVariavel&) = delete;
  ComVariavel& operator=(const ComVariavel&) = delete;

 private:
  std::string nome_;
  std::optional<std::string> anterior_;
};

}  // namespace teste
