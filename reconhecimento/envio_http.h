// One HTTPS POST of a JSON body with libcurl, the API key in a header only.
#pragma once

#include <string>

namespace envio_http {

struct Pedido {
  std::string url;
  std::string chave;  // sent as X-Goog-Api-Key
  std::string corpo;
  long segundosParaConectar;
  long segundosSemDados;
};

struct Resposta {
  int codigoCurl = 0;     // CURLcode; 0 when the exchange completed
  long status = 0;        // HTTP status, 0 when none arrived
  bool conectou = false;  // a connection was made
  std::string corpo;
  std::string erro;       // libcurl's description when codigoCurl != 0
};

Resposta envia(const Pedido& pedido);

}  // namespace envio_http
