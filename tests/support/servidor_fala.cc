#include "support/servidor_fala.h"

#include <httplib.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

namespace teste {

namespace {

using json = nlohmann::json;

const char* const kIdiomas[] = {"pt-BR", "pt-PT", "en-US", "es-ES", "fr-FR", "it-IT", "de-DE"};

std::string corpoDeErro(int codigo, const std::string& status, const std::string& mensagem) {
  return json{{"error", {{"code", codigo}, {"message", mensagem}, {"status", status}}}}.dump();
}

// Strict base64, as the service decodes bytes fields; nullopt-like via flag.
bool decodificaBase64(const std::string& texto, std::string& saida) {
  auto valor = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (texto.size() % 4 != 0) return false;
  saida.clear();
  saida.reserve(texto.size() / 4 * 3);
  for (std::size_t i = 0; i < texto.size(); i += 4) {
    int v[4];
    int preenchimento = 0;
    for (int j = 0; j < 4; ++j) {
      char c = texto[i + j];
      if (c == '=' && i + 4 == texto.size() && j >= 2) {
        v[j] = 0;
        ++preenchimento;
      } else {
        if (preenchimento > 0) return false;
        v[j] = valor(c);
        if (v[j] < 0) return false;
      }
    }
    unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    saida.push_back(static_cast<char>((n >> 16) & 0xFF));
    if (preenchimento < 2) saida.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (preenchimento < 1) saida.push_back(static_cast<char>(n & 0xFF));
  }
  return true;
}

struct Leitura {
  const std::string* bytes;
  sf_count_t posicao = 0;
};

sf_count_t tamanho(void* d) { return static_cast<sf_count_t>(static_cast<Leitura*>(d)->bytes->size()); }
sf_count_t posiciona(sf_count_t deslocamento, int origem, void* d) {
  auto* l = static_cast<Leitura*>(d);
  sf_count_t base = origem == SEEK_SET ? 0 : origem == SEEK_CUR ? l->posicao : tamanho(d);
  sf_count_t nova = base + deslocamento;
  if (nova < 0 || nova > tamanho(d)) return -1;
  l->posicao = nova;
  return nova;
}
sf_count_t le(void* destino, sf_count_t n, void* d) {
  auto* l = static_cast<Leitura*>(d);
  sf_count_t resta = tamanho(d) - l->posicao;
  sf_count_t k = std::min(n, resta);
  std::memcpy(destino, l->bytes->data() + l->posicao, static_cast<std::size_t>(k));
  l->posicao += k;
  return k;
}
sf_count_t escreve(const void*, sf_count_t, void*) { return 0; }
sf_count_t onde(void* d) { return static_cast<Leitura*>(d)->posicao; }

// Decodes the audio bytes into the request's audio fields.
void decodificaAudio(const std::string& bytes, PedidoFala& p) {
  SF_VIRTUAL_IO io{tamanho, posiciona, le, escreve, onde};
  Leitura leitura{&bytes};
  SF_INFO info{};
  SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &leitura);
  if (!f) return;
  p.flac = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC;
  p.taxa = info.samplerate;
  p.canais = info.channels;
  switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8: p.bitsPorAmostra = 8; break;
    case SF_FORMAT_PCM_16: p.bitsPorAmostra = 16; break;
    case SF_FORMAT_PCM_24: p.bitsPorAmostra = 24; break;
    default: p.bitsPorAmostra = 0;
  }
  std::vector<short> bloco(4096 * static_cast<std::size_t>(std::max(1, info.channels)));
  sf_count_t lidos;
  while ((lidos = sf_readf_short(f, bloco.data(), 4096)) > 0) {
    for (sf_count_t i = 0; i < lidos; ++i) p.amostras.push_back(bloco[i * info.channels]);
    p.quadros += lidos;
  }
  sf_close(f);
  if (p.taxa > 0) p.duracaoMs = p.quadros * 1000 / p.taxa;
}

}  // namespace

RespostaFala RespostaFala::texto(const std::string& texto) {
  if (texto.empty()) return vazia();
  json corpo = {{"results", json::array({{{"alternatives",
                                           json::array({{{"transcript", texto}, {"confidence", 0.9}}})},
                                          {"languageCode", "pt-br"}}})}};
  return bruta(200, corpo.dump());
}

RespostaFala RespostaFala::vazia() { return bruta(200, "{}"); }

RespostaFala RespostaFala::erro(int codigo, const std::string& status, const std::string& mensagem) {
  return bruta(codigo, corpoDeErro(codigo, status, mensagem));
}

RespostaFala RespostaFala::bruta(int status, const std::string& corpo) {
  RespostaFala r;
  r.status = status;
  r.corpo = corpo;
  return r;
}

RespostaFala RespostaFala::derruba() {
  RespostaFala r;
  r.modo = Modo::Derruba;
  return r;
}

RespostaFala RespostaFala::trava() {
  RespostaFala r;
  r.modo = Modo::Trava;
  return r;
}

ServidorFala::ServidorFala(std::string chave)
    : chave_(std::move(chave)), servidor_(std::make_unique<httplib::Server>()) {
  servidor_->Post("/v1/speech:recognize", [this](const httplib::Request& req, httplib::Response& res) {
    int status = 500;
    std::string corpo;
    RespostaFala::Modo modo = RespostaFala::Modo::Responde;
    atende(req.target, req.get_header_value("X-Goog-Api-Key"), req.get_header_value("Content-Type"),
           req.body, status, corpo, modo);
    if (modo == RespostaFala::Modo::Derruba) {
      // Headers promise a body that never comes: the connection just ends.
      res.set_content_provider(
          1000, "application/json",
          [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      return;
    }
    res.status = status;
    res.set_content(corpo, "application/json; charset=UTF-8");
  });
  porta_ = servidor_->bind_to_any_port("127.0.0.1");
  if (porta_ <= 0) throw std::runtime_error("servidor de teste: não foi possível abrir uma porta");
  thread_ = std::thread([this] {
    servidor_->listen_after_bind();
    terminou_ = true;
  });
  // stop() before the accept loop has started would be lost, and para()
  // would then wait forever; so return only once the loop runs.
  while (!servidor_->is_running() && !terminou_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ServidorFala::~ServidorFala() { para(); }

std::string ServidorFala::url() const { return "http://127.0.0.1:" + std::to_string(porta_); }

void ServidorFala::defineTexto(const std::string& texto) {
  std::lock_guard<std::mutex> trava(mutex_);
  texto_ = texto;
}

void ServidorFala::defineResposta(Roteiro roteiro) {
  std::lock_guard<std::mutex> trava(mutex_);
  roteiro_ = std::move(roteiro);
}

void ServidorFala::enfileira(const RespostaFala& resposta, int vezes) {
  std::lock_guard<std::mutex> trava(mutex_);
  for (int i = 0; i < vezes; ++i) fila_.push_back(resposta);
}

void ServidorFala::guardaAmostras(bool guardar) {
  std::lock_guard<std::mutex> trava(mutex_);
  guardaAmostras_ = guardar;
}

std::vector<PedidoFala> ServidorFala::pedidos() const {
  std::lock_guard<std::mutex> trava(mutex_);
  return pedidos_;
}

std::size_t ServidorFala::numeroDePedidos() const {
  std::lock_guard<std::mutex> trava(mutex_);
  return pedidos_.size();
}

void ServidorFala::para() {
  {
    std::lock_guard<std::mutex> trava(mutex_);
    parando_ = true;
  }
  parou_.notify_all();
  if (thread_.joinable()) {
    servidor_->stop();
    thread_.join();
  }
}

void ServidorFala::espera() {
  std::unique_lock<std::mutex> trava(mutex_);
  parou_.wait(trava, [this] { return parando_; });
}

void ServidorFala::marcaStatus(std::size_t indice, int status) {
  std::lock_guard<std::mutex> trava(mutex_);
  pedidos_[indice].statusRespondido = status;
}

RespostaFala ServidorFala::respostaPara(const PedidoFala& pedido) {
  Roteiro roteiro;
  std::string texto;
  {
    std::lock_guard<std::mutex> trava(mutex_);
    if (!fila_.empty()) {
      RespostaFala r = fila_.front();
      fila_.erase(fila_.begin());
      return r;
    }
    roteiro = roteiro_;
    texto = texto_;
  }
  return roteiro ? roteiro(pedido) : RespostaFala::texto(texto);
}

void ServidorFala::atende(const std::string& target, const std::string& chaveEnviada,
                          const std::string& contentType, const std::string& corpo, int& status,
                          std::string& resposta, RespostaFala::Modo& modo) {
  PedidoFala p;
  {
    std::lock_guard<std::mutex> trava(mutex_);
    p.indice = pedidos_.size();
    pedidos_.emplace_back();  // holds the place; filled in below
  }
  p.chave = chaveEnviada;
  p.chaveNaUrl = !chave_.empty() && target.find(chave_) != std::string::npos;
  p.contentType = contentType;
  p.bytesCorpo = corpo.size();

  auto falha = [&](int codigo, const std::string& estado, const std::string& mensagem) {
    status = codigo;
    resposta = corpoDeErro(codigo, estado, mensagem);
  };
  auto guarda = [&] {
    std::lock_guard<std::mutex> trava(mutex_);
    pedidos_[p.indice] = p;
    if (!guardaAmostras_) std::vector<short>().swap(pedidos_[p.indice].amostras);
  };

  if (p.chaveNaUrl) {
    falha(400, "INVALID_ARGUMENT", "Test server: the API key must not travel in the URL.");
  } else if (chaveEnviada.empty()) {
    falha(403, "PERMISSION_DENIED",
          "Method doesn't allow unregistered callers (callers without established identity). "
          "Please use API Key or other form of API consumer identity to call this API.");
  } else if (chaveEnviada != chave_) {
    falha(403, "PERMISSION_DENIED", "API key not valid. Please pass a valid API key.");
  } else if (contentType.rfind("application/json", 0) != 0) {
    falha(400, "INVALID_ARGUMENT", "Invalid JSON payload received. Unexpected content type.");
  }
  if (status != 500) {
    p.statusRespondido = status;
    guarda();
    return;
  }

  json pedido = json::parse(corpo, nullptr, false);
  std::string audio;
  if (pedido.is_discarded() || !pedido.is_object()) {
    falha(400, "INVALID_ARGUMENT", "Invalid JSON payload received.");
  } else try {
    const json config = pedido.value("config", json::object());
    p.codificacao = config.value("encoding", "");
    p.taxaPedida = config.value("sampleRateHertz", 0);
    p.idioma = config.value("languageCode", "");
    const json conteudo = pedido.value("audio", json::object()).value("content", json());
    if (p.codificacao != "FLAC") {
      falha(400, "INVALID_ARGUMENT", "Invalid recognition 'config': bad encoding.");
    } else if (p.taxaPedida != 16000) {
      falha(400, "INVALID_ARGUMENT", "sample_rate_hertz (" + std::to_string(p.taxaPedida) +
                                         ") in RecognitionConfig must either be unspecified or match "
                                         "the value in the FLAC header.");
    } else if (std::find(std::begin(kIdiomas), std::end(kIdiomas), p.idioma) == std::end(kIdiomas)) {
      falha(400, "INVALID_ARGUMENT", "Invalid recognition 'config': bad language code.");
    } else if (!conteudo.is_string() || !decodificaBase64(conteudo.get<std::string>(), audio)) {
      falha(400, "INVALID_ARGUMENT",
            "Invalid value at 'audio.content' (TYPE_BYTES), Base64 decoding failed.");
    } else {
      decodificaAudio(audio, p);
      if (!p.flac || p.taxa != 16000) {
        falha(400, "INVALID_ARGUMENT", "Invalid audio: not FLAC at 16000 Hz.");
      } else if (p.quadros > 60LL * p.taxa) {
        falha(400, "INVALID_ARGUMENT",
              "Sync input too long. For audio longer than 1 min use LongRunningRecognize with a "
              "'uri' parameter.");
      }
    }
  } catch (const json::exception&) {
    falha(400, "INVALID_ARGUMENT", "Invalid JSON payload received. Unexpected value type.");
  }
  if (status != 500) {
    p.statusRespondido = status;
    guarda();
    return;
  }

  guarda();
  RespostaFala r = respostaPara(p);
  modo = r.modo;
  if (r.modo == RespostaFala::Modo::Trava) {
    espera();
    status = 503;
    resposta = corpoDeErro(503, "UNAVAILABLE", "Test server stopping.");
    return;
  }
  status = r.status;
  resposta = r.corpo;
  if (r.modo == RespostaFala::Modo::Responde) marcaStatus(p.indice, status);
}

}  // namespace teste
