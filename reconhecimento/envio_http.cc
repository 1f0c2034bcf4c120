/*
 * Runs several JSON POSTs at once through one libcurl multi handle, each kept in an Envio keyed by
 * the caller's id, which also rides in the handle's private pointer. The read callback streams the
 * Corpo (prefix, base64 produced on the fly, suffix) and the write callback collects the answer
 * under a size cap. espera drives the transfers, reaps finished ones into Resposta values and
 * frees their handles; cancela removes one early.
 */
#include "reconhecimento/envio_http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "comum/falha.h"
#include "reconhecimento/base64.h"

using comum::Falha;
using comum::TipoDeFalha;

namespace envio_http {

namespace {

void iniciaCurl() {
  static std::once_flag uma;
  // With std::call_once, a throwing init leaves the flag unset, so the next Envios tries again.
  std::call_once(uma, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      throw Falha(TipoDeFalha::ErroDeConexao, "Não foi possível iniciar a biblioteca de rede.");
  });
}

CURLM* comoMulti(void* m) { return static_cast<CURLM*>(m); }

}  // namespace

std::size_t Corpo::tamanho() const {
  return antes.size() + base64::tamanho(bytes->size()) + depois.size();
}

void Corpo::copia(std::size_t de, std::size_t n, char* destino) const {
  const std::size_t meio = base64::tamanho(bytes->size());
  // The requested range may span all three segments: each step consumes what falls in its segment
  // and advances de, so the next test sees the position just past it.
  if (de < antes.size()) {
    std::size_t k = std::min(n, antes.size() - de);
    std::memcpy(destino, antes.data() + de, k);
    destino += k;
    de += k;
    n -= k;
  }
  if (n > 0 && de < antes.size() + meio) {
    std::size_t k = std::min(n, antes.size() + meio - de);
    base64::codificaTrecho(*bytes, de - antes.size(), k, destino);
    destino += k;
    de += k;
    n -= k;
  }
  if (n > 0) std::memcpy(destino, depois.data() + (de - antes.size() - meio), n);
}

struct Envios::Envio {
  CURL* curl = nullptr;
  curl_slist* cabecalhos = nullptr;
  std::shared_ptr<const Corpo> corpo;
  std::size_t enviados = 0;
  Resposta resposta;
  char erro[CURL_ERROR_SIZE] = {};

  static size_t envia(char* destino, size_t tamanho, size_t n, void* origem) {
    auto* e = static_cast<Envio*>(origem);
    // The last call asks past the end and gets zero, which tells libcurl the body is over; its
    // length was declared up front.
    std::size_t k = std::min(tamanho * n, e->corpo->tamanho() - e->enviados);
    e->corpo->copia(e->enviados, k, destino);
    e->enviados += k;
    return k;
  }

  // libcurl goes back in the body when it sends it again: on a fresh
  // connection in place of a reused one the server had closed, or after a
  // redirect or an authentication round.
  static int volta(void* origem, curl_off_t onde, int deOnde) {
    auto* e = static_cast<Envio*>(origem);
    // Only absolute positions inside the body are served; otherwise libcurl is told it cannot
    // seek.
    if (deOnde != SEEK_SET || onde < 0 || static_cast<std::size_t>(onde) > e->corpo->tamanho())
      return CURL_SEEKFUNC_CANTSEEK;
    e->enviados = static_cast<std::size_t>(onde);
    return CURL_SEEKFUNC_OK;
  }

  ~Envio() {
    // Each path that drops an Envio removes its easy handle from the multi handle first.
    if (curl) curl_easy_cleanup(curl);
    curl_slist_free_all(cabecalhos);
  }

  static size_t recebe(char* dados, size_t tamanho, size_t n, void* destino) {
    auto* e = static_cast<Envio*>(destino);
    // The check runs before appending, so the stored body never exceeds kMaximoDaResposta.
    if (e->resposta.corpo.size() + tamanho * n > kMaximoDaResposta) {
      e->resposta.grandeDemais = true;
      return 0;  // ends the exchange with CURLE_WRITE_ERROR
    }
    e->resposta.corpo.append(dados, tamanho * n);
    return tamanho * n;
  }
};

Envios::Envios() {
  iniciaCurl();
  multi_ = curl_multi_init();
  if (!multi_) throw Falha(TipoDeFalha::ErroDeConexao, "Não foi possível preparar a conexão.");
}

Envios::~Envios() {
  for (auto& [id, e] : envios_) curl_multi_remove_handle(comoMulti(multi_), e->curl);
  envios_.clear();
  curl_multi_cleanup(comoMulti(multi_));
}

void Envios::inicia(std::size_t id, const Requisicao& requisicao) {
  // Starting again under a live id first aborts the old exchange, so one id never maps to two
  // handles.
  cancela(id);
  auto e = std::make_unique<Envio>();
  e->curl = curl_easy_init();
  if (!e->curl) throw Falha(TipoDeFalha::ErroDeConexao, "Não foi possível preparar a conexão.");
  e->cabecalhos = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
  e->cabecalhos = curl_slist_append(e->cabecalhos, ("X-Goog-Api-Key: " + requisicao.chave).c_str());
  // No "Expect: 100-continue" pause before a large body.
  e->cabecalhos = curl_slist_append(e->cabecalhos, "Expect:");
  if (!e->cabecalhos) throw Falha(TipoDeFalha::ErroDeConexao, "Não foi possível preparar a conexão.");
  e->corpo = requisicao.corpo;

  CURL* c = e->curl;
  curl_easy_setopt(c, CURLOPT_URL, requisicao.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, e->cabecalhos);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, &Envio::envia);
  curl_easy_setopt(c, CURLOPT_READDATA, e.get());
  curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, &Envio::volta);
  curl_easy_setopt(c, CURLOPT_SEEKDATA, e.get());
  // Declaring the exact length lets libcurl send a Content-Length, and the read callback stops
  // exactly at it.
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(e->corpo->tamanho()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Envio::recebe);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, e.get());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(requisicao.paraConectar.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(requisicao.limite.count()));
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // The caller's id is stored in the handle's private pointer and read back in espera to find the
  // Envio.
  curl_easy_setopt(c, CURLOPT_PRIVATE, reinterpret_cast<char*>(id));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, e->erro);
  if (curl_multi_add_handle(comoMulti(multi_), c) != CURLM_OK)
    throw Falha(TipoDeFalha::ErroDeConexao, "Não foi possível preparar a conexão.");
  envios_[id] = std::move(e);
}

std::vector<std::pair<std::size_t, Resposta>> Envios::espera(std::chrono::milliseconds ate) {
  std::vector<std::pair<std::size_t, Resposta>> prontos;
  CURLM* m = comoMulti(multi_);
  auto colhe = [&] {
    int ativos = 0;
    curl_multi_perform(m, &ativos);
    int restam = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &restam)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* c = msg->easy_handle;
      char* privado = nullptr;
      curl_easy_getinfo(c, CURLINFO_PRIVATE, &privado);
      auto id = reinterpret_cast<std::size_t>(privado);
      auto it = envios_.find(id);
      if (it == envios_.end()) continue;
      // The answer gathered by recebe is moved out, then completed from the handle's info before
      // the handle is removed and its Envio freed.
      Resposta r = std::move(it->second->resposta);
      r.codigoCurl = msg->data.result;
      r.textoDoCurl = it->second->erro;
      curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
      long erro = 0;
      curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &erro);
      r.erroDoSistema = static_cast<int>(erro);
      curl_off_t conexao = 0;
      curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &conexao);
      long porta = 0;
      curl_easy_getinfo(c, CURLINFO_PRIMARY_PORT, &porta);
      // A nonzero connect time or a known remote port means a connection got as far as being
      // established.
      r.conectou = conexao > 0 || porta > 0;
      curl_header* h = nullptr;
      // Index -1 reads the header from the last request of the exchange, as after a redirect; the
      // value is copied before the handle is freed.
      if (curl_easy_header(c, "Retry-After", 0, CURLH_HEADER, -1, &h) == CURLHE_OK && h)
        r.retryAfter = h->value;
      curl_multi_remove_handle(m, c);
      envios_.erase(it);
      prontos.emplace_back(id, std::move(r));
    }
  };
  colhe();
  // One pass without waiting first: answers already there return at once, and with nothing in
  // flight there is nothing to wait on.
  if (!prontos.empty() || envios_.empty()) return prontos;
  // Waits up to ate for socket activity, clamped to zero for negative durations; the second pass
  // reaps what arrived.
  curl_multi_poll(m, nullptr, 0, static_cast<int>(std::max<long long>(0, ate.count())), nullptr);
  colhe();
  return prontos;
}

void Envios::cancela(std::size_t id) {
  auto it = envios_.find(id);
  if (it == envios_.end()) return;
  curl_multi_remove_handle(comoMulti(multi_), it->second->curl);
  envios_.erase(it);
}

std::string textoDoLibcurl(const Resposta& r) {
  std::string texto = std::to_string(r.codigoCurl) + " (" +
                      curl_easy_strerror(static_cast<CURLcode>(r.codigoCurl)) + ")";
  if (!r.textoDoCurl.empty()) texto += ": " + r.textoDoCurl;
  return texto;
}

}  // namespace envio_http
