// A failure that carries a kind name and a message, so a report can say
// both what failed and how.
#pragma once

#include <stdexcept>
#include <string>

struct Falha : std::runtime_error {
  Falha(std::string tipo, const std::string& mensagem)
      : std::runtime_error(mensagem), tipo(std::move(tipo)) {}
  std::string tipo;
};
