#include "reconhecimento/envio_http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <stdexcept>

#include "comum/falha.h"

namespace envio_http {

namespace {

void iniciaCurl() {
  static std::once_flag uma;
  std::call_once(uma, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      throw Falha("ErroDeConexao", "Não foi possível iniciar a biblioteca de rede.");
  });
}

size_t recebe(char* dados, size_t tamanho, size_t n, void* destino) {
  static_cast<std::string*>(destino)->append(dados, tamanho * n);
  return tamanho * n;
}

struct SoltaCurl {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SoltaLista {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

Resposta envia(const Pedido& pedido) {
  iniciaCurl();
  std::unique_ptr<CURL, SoltaCurl> curl(curl_easy_init());
  if (!curl) throw Falha("ErroDeConexao", "Não foi possível preparar a conexão.");

  curl_slist* lista = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
  lista = curl_slist_append(lista, ("X-Goog-Api-Key: " + pedido.chave).c_str());
  // No "Expect: 100-continue" pause before a large body.
  lista = curl_slist_append(lista, "Expect:");
  std::unique_ptr<curl_slist, SoltaLista> cabecalhos(lista);

  Resposta r;
  char erro[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, pedido.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, cabecalhos.get());
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, pedido.corpo.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(pedido.corpo.size()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, recebe);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.corpo);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, erro);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, pedido.segundosParaConectar);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, pedido.segundosSemDados);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");

  CURLcode codigo = curl_easy_perform(c);
  r.codigoCurl = codigo;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  double conexao = 0;
  curl_easy_getinfo(c, CURLINFO_CONNECT_TIME, &conexao);
  long porta = 0;
  curl_easy_getinfo(c, CURLINFO_PRIMARY_PORT, &porta);
  r.conectou = conexao > 0 || porta > 0;
  if (codigo != CURLE_OK) r.erro = erro[0] ? erro : curl_easy_strerror(codigo);
  return r;
}

}  // namespace envio_http
