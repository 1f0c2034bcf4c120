#include "support/servidor_fala.h"

#include <httplib.h>
#include <sndfile.h>

#include <algorithm>
#include <list>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

namespace teste {

namespace {

using json = nlohmann::json;

// Compared exactly, so a lowercase code such as "pt-br" is refused.
const char* const kIdiomas[] = {"pt-BR", "pt-PT", "en-US", "es-ES", "fr-FR", "it-IT", "de-DE"};

// Builds the {"error": {code, message, status}} envelope; detalhes, when given, must be JSON text
// and becomes its details.
std::string corpoDeErro(int codigo, const std::string& status, const std::string& mensagem,
                        const std::string& detalhes = "") {
  json erro = {{"code", codigo}, {"message", mensagem}, {"status", status}};
  if (!detalhes.empty()) erro["details"] = json::parse(detalhes);
  return json{{"error", erro}}.dump();
}

// ErrorInfo as Google sends it, with the message again as a LocalizedMessage.
std::string detalhesDeMotivo(const std::string& motivo, const std::string& mensagem) {
  return json::array({{{"@type", "type.googleapis.com/google.rpc.ErrorInfo"},
                       {"reason", motivo},
                       {"domain", "googleapis.com"},
                       {"metadata", {{"service", "speech.googleapis.com"}}}},
                      {{"@type", "type.googleapis.com/google.rpc.LocalizedMessage"},
                       {"locale", "en-US"},
                       {"message", mensagem}}})
      .dump();
}

// Formats milliseconds as a duration string: 1500 gives "1.500s", 2000 gives "2s"; 1000 plus the
// remainder with its first digit dropped pads the fraction, so 5 ms gives "0.005s".
std::string segundosJson(long long ms) {
  std::string s = std::to_string(ms / 1000);
  if (ms % 1000 != 0) s += "." + std::to_string(1000 + ms % 1000).substr(1);
  return s + "s";
}

// A loud stretch of the first channel: its start and end in milliseconds and its highest absolute
// sample.
struct TrechoAlto {
  long long inicioMs = 0, fimMs = 0;
  int pico = 0;
};

// Stretches louder than 200, each ending at 200 ms of near silence.
std::vector<TrechoAlto> sonsDe(const PedidoFala& p) {
  std::vector<TrechoAlto> sons;
  if (p.taxa <= 0) return sons;
  // A fifth of the rate is 200 ms of samples, 3200 at 16 kHz.
  const std::size_t pausa = static_cast<std::size_t>(p.taxa) / 5;
  std::size_t inicio = 0, ultimo = 0;
  int pico = 0;
  bool dentro = false;
  auto fecha = [&] {
    // Start rounds down and end rounds up to whole milliseconds: at 16 kHz, samples 16 to 31 give
    // 1 ms to 2 ms.
    sons.push_back({static_cast<long long>(inicio) * 1000 / p.taxa,
                    (static_cast<long long>(ultimo + 1) * 1000 + p.taxa - 1) / p.taxa, pico});
    dentro = false;
  };
  for (std::size_t i = 0; i < p.amostras.size(); ++i) {
    const int a = std::abs(static_cast<int>(p.amostras[i]));
    // The gap is checked before the sample itself, so a loud sample after more than pausa quiet
    // ones closes the stretch and starts a new one.
    if (dentro && i - ultimo > pausa) fecha();
    if (a <= 200) continue;
    if (!dentro) {
      dentro = true;
      inicio = i;
      pico = 0;
    }
    ultimo = i;
    pico = std::max(pico, a);
  }
  if (dentro) fecha();
  return sons;
}

json palavra(const std::string& texto, long long inicioMs, long long fimMs) {
  return {{"startTime", segundosJson(inicioMs)}, {"endTime", segundosJson(fimMs)}, {"word", texto}};
}

// A recognition answer for `p`: the results spread over its audio.
std::string corpoDeResultados(const RespostaFala& r, const PedidoFala& p) {
  // Rounds up: 16001 frames at 16 kHz give 1001 ms.
  const long long duracao = p.taxa > 0 ? (p.quadros * 1000 + p.taxa - 1) / p.taxa : 0;
  // Only called when r.resultados holds a value, as atende checks.
  std::vector<std::string> textos = *r.resultados;
  std::vector<json> palavras;
  // Each loud stretch becomes one word named by its peak rounded to thousands, a peak of 1400
  // giving "som1" and 1600 "som2"; all words form a single result, or none when nothing is loud.
  if (r.palavrasDosSons) {
    textos.clear();
    std::string texto;
    json lista = json::array();
    for (const TrechoAlto& s : sonsDe(p)) {
      const std::string nome = "som" + std::to_string((s.pico + 500) / 1000);
      texto += (texto.empty() ? "" : " ") + nome;
      lista.push_back(palavra(nome, s.inicioMs, s.fimMs));
    }
    if (!texto.empty()) {
      textos.push_back(texto);
      palavras.push_back(lista);
    }
  } else {
    // Result i covers the i-th equal slice of the duration and its words split that slice equally:
    // two results over 1000 ms, the second being "a b", put a at 500–750 ms and b at 750–1000 ms.
    for (std::size_t i = 0; i < textos.size(); ++i) {
      const long long de = duracao * static_cast<long long>(i) / static_cast<long long>(textos.size());
      const long long ate = duracao * static_cast<long long>(i + 1) / static_cast<long long>(textos.size());
      std::vector<std::string> nomes;
      std::size_t k = 0;
      // Runs of spaces are skipped, so they never yield empty words.
      while ((k = textos[i].find_first_not_of(' ', k)) != std::string::npos) {
        const std::size_t fim = std::min(textos[i].find(' ', k), textos[i].size());
        nomes.push_back(textos[i].substr(k, fim - k));
        k = fim;
      }
      json lista = json::array();
      for (std::size_t j = 0; j < nomes.size(); ++j) {
        const long long n = static_cast<long long>(nomes.size());
        const long long jj = static_cast<long long>(j);
        lista.push_back(palavra(nomes[j], de + (ate - de) * jj / n, de + (ate - de) * (jj + 1) / n));
      }
      palavras.push_back(lista);
    }
  }
  const std::optional<std::chrono::milliseconds>& cobrado = r.cobrado;
  std::size_t contadas = 0;
  // temposTrocados counts words across all results as one sequence: with lists of 3 and 2 words,
  // index 4 changes the second word of the second result, and an index past the end changes
  // nothing.
  for (json& lista : palavras) {
    for (const RespostaFala::TempoTrocado& t : r.temposTrocados)
      if (t.palavra >= contadas && t.palavra - contadas < lista.size()) lista[t.palavra - contadas][t.campo] = t.valor;
    contadas += lista.size();
  }
  json resultados = json::array();
  for (std::size_t i = 0; i < textos.size(); ++i) {
    json alternativa = {{"transcript", textos[i]}, {"confidence", 0.9}};
    // Word times go out when asked for or when a test overrode some, so overrides show even
    // without enableWordTimeOffsets.
    if (p.temposDasPalavras || !r.temposTrocados.empty()) alternativa["words"] = palavras[i];
    resultados.push_back({{"alternatives", json::array({alternativa})},
                          {"resultEndTime", segundosJson(duracao * static_cast<long long>(i + 1) /
                                                         static_cast<long long>(textos.size()))},
                          {"languageCode", p.idioma.empty() ? "pt-br" : p.idioma}});
  }
  json corpo = json::object();
  if (!resultados.empty()) corpo["results"] = resultados;
  // Without an explicit charge, billing is the duration rounded up to whole seconds: 1001 ms bills
  // "2s".
  corpo["totalBilledTime"] = segundosJson(cobrado ? cobrado->count() : (duracao + 999) / 1000 * 1000);
  corpo["requestId"] = std::to_string(7300000000000000000ull + p.indice);
  if (r.adaptacaoEsgotada)
    corpo["speechAdaptationInfo"] = {{"adaptationTimeout", true}, {"timeoutMessage", *r.adaptacaoEsgotada}};
  return corpo.dump();
}

// Google's documented limits for v1 phrase hints.
constexpr std::size_t kFrasesPorPedido = 5000, kCaracteresPorFrase = 100, kCaracteresNoTotal = 100000;

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "ação" is 6 bytes but 4
// characters.
std::size_t caracteres(const std::string& s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The request a connection's thread is on; each connection has a thread of
// its own (FilaPorConexao) and carries one request.
thread_local std::size_t conexaoAtual = 0;
thread_local std::size_t pedidoAtual = 0;
// Keeps the pre-routing hook from numbering a request twice on one thread and tells the thread
// whether it has a request to mark delivered.
thread_local bool temPedido = false;

// Bound on how long a depoisDe answer waits for the request it follows.
constexpr auto kEsperaMaxima = std::chrono::seconds(30);

// Strict base64, as the service decodes bytes fields; nullopt-like via flag.
bool decodificaBase64(const std::string& texto, std::string& saida) {
  // -1 for anything outside the standard alphabet, so '-', '_' and whitespace fail the decode.
  auto valor = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // Padding is required: a length not a multiple of four is refused.
  if (texto.size() % 4 != 0) return false;
  saida.clear();
  saida.reserve(texto.size() / 4 * 3);
  for (std::size_t i = 0; i < texto.size(); i += 4) {
    int v[4];
    int preenchimento = 0;
    for (int j = 0; j < 4; ++j) {
      char c = texto[i + j];
      // '=' counts as padding only in the last group, third or fourth place; a character after it
      // fails, so "QQ=A" is refused and "QQ==" gives one byte.
      if (c == '=' && i + 4 == texto.size() && j >= 2) {
        v[j] = 0;
        ++preenchimento;
      } else {
        if (preenchimento > 0) return false;
        v[j] = valor(c);
        if (v[j] < 0) return false;
      }
    }
    // Four 6-bit values make 24 bits, written high byte first: "TWFu" gives 19, 22, 5, 46 and the
    // bytes 'M', 'a', 'n'; each '=' drops one trailing byte.
    unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    saida.push_back(static_cast<char>((n >> 16) & 0xFF));
    if (preenchimento < 2) saida.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (preenchimento < 1) saida.push_back(static_cast<char>(n & 0xFF));
  }
  return true;
}

// An in-memory file for libsndfile's virtual I/O: a borrowed buffer and a cursor, so the bytes
// must outlive the SNDFILE.
struct LeituraNaMemoria {
  const std::string* bytes;
  sf_count_t posicao = 0;
};

sf_count_t tamanho(void* d) {
  return static_cast<sf_count_t>(static_cast<LeituraNaMemoria*>(d)->bytes->size());
}
// A seek outside 0..size returns -1 and leaves the cursor where it was.
sf_count_t posiciona(sf_count_t deslocamento, int origem, void* d) {
  auto* l = static_cast<LeituraNaMemoria*>(d);
  sf_count_t base = origem == SEEK_SET ? 0 : origem == SEEK_CUR ? l->posicao : tamanho(d);
  sf_count_t nova = base + deslocamento;
  if (nova < 0 || nova > tamanho(d)) return -1;
  l->posicao = nova;
  return nova;
}
// Copies at most what remains after the cursor, so a read at the end returns 0.
sf_count_t le(void* destino, sf_count_t n, void* d) {
  auto* l = static_cast<LeituraNaMemoria*>(d);
  sf_count_t resta = tamanho(d) - l->posicao;
  sf_count_t k = std::min(n, resta);
  std::memcpy(destino, l->bytes->data() + l->posicao, static_cast<std::size_t>(k));
  l->posicao += k;
  return k;
}
// Writes take nothing, since the stream is opened only for reading.
sf_count_t escreve(const void*, sf_count_t, void*) { return 0; }
sf_count_t onde(void* d) { return static_cast<LeituraNaMemoria*>(d)->posicao; }

// Decodes the audio bytes into the request's audio fields.
void decodificaAudio(const std::string& bytes, PedidoFala& p) {
  SF_VIRTUAL_IO io{tamanho, posiciona, le, escreve, onde};
  LeituraNaMemoria leitura{&bytes};
  SF_INFO info{};
  SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &leitura);
  // A stream libsndfile cannot open returns with no audio field set.
  if (!f) return;
  p.flac = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC;
  p.taxa = info.samplerate;
  p.canais = info.channels;
  switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8: p.bitsPorAmostra = 8; break;
    case SF_FORMAT_PCM_16: p.bitsPorAmostra = 16; break;
    case SF_FORMAT_PCM_24: p.bitsPorAmostra = 24; break;
    // Widths other than 8, 16 or 24 bit PCM record 0.
    default: p.bitsPorAmostra = 0;
  }
  std::vector<short> bloco(4096 * static_cast<std::size_t>(std::max(1, info.channels)));
  sf_count_t lidos;
  while ((lidos = sf_readf_short(f, bloco.data(), 4096)) > 0) {
    // Only the first channel of each frame is kept, while quadros counts whole frames.
    for (sf_count_t i = 0; i < lidos; ++i) p.amostras.push_back(bloco[i * info.channels]);
    p.quadros += lidos;
  }
  sf_close(f);
  // Truncates: 16001 frames at 16 kHz give 1000 ms, unlike the rounded-up duration in answers.
  if (p.taxa > 0) p.duracaoMs = p.quadros * 1000 / p.taxa;
}

}  // namespace

// One thread per connection, each told its connection's number in the order
// connections were accepted, which is the order the client made them.
class ServidorFala::FilaPorConexao : public httplib::TaskQueue {
 public:
  explicit FilaPorConexao(ServidorFala& servidor) : servidor_(servidor) {}

  // aceita runs here, on the accepting thread, so connection numbers follow accept order; threads
  // whose flag says they finished are joined first, so they do not pile up.
  void enqueue(std::function<void()> tarefa) override {
    std::size_t conexao = servidor_.aceita();
    std::lock_guard<std::mutex> trava(mutex_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (*it->second) {
        it->first.join();
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
    auto pronta = std::make_shared<std::atomic<bool>>(false);
    // Each thread runs httplib's handling, marks its request delivered if it registered one, then
    // closes its connection, which releases later connections waiting in registra.
    threads_.emplace_back(std::thread([this, tarefa = std::move(tarefa), conexao, pronta] {
                            conexaoAtual = conexao;
                            temPedido = false;
                            tarefa();
                            if (temPedido) servidor_.entrega(pedidoAtual);
                            servidor_.fecha(conexao);
                            *pronta = true;
                          }),
                          pronta);
  }

  // Joins every remaining thread, finished or not.
  void shutdown() override {
    std::lock_guard<std::mutex> trava(mutex_);
    for (auto& t : threads_) t.first.join();
    threads_.clear();
  }

 private:
  ServidorFala& servidor_;
  std::mutex mutex_;
  // Each thread paired with the flag it sets when done, read by enqueue.
  std::list<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> threads_;
};

// One result per sentence, split at ". " with the period kept and the space carried on: "Oi. Tudo
// bem." gives "Oi." and " Tudo bem."; an empty text gives no results.
RespostaFala RespostaFala::texto(const std::string& texto) {
  RespostaFala r = vazia();
  std::size_t inicio = 0;
  while (inicio < texto.size()) {
    std::size_t fim = texto.find(". ", inicio);
    // A period followed by two or more spaces is not a break: the search moves past it.
    while (fim != std::string::npos && fim + 2 < texto.size() && texto[fim + 2] == ' ')
      fim = texto.find(". ", fim + 2);
    fim = fim == std::string::npos ? texto.size() : fim + 1;
    r.resultados->push_back(texto.substr(inicio, fim - inicio));
    inicio = fim;
  }
  return r;
}

RespostaFala RespostaFala::sons() {
  RespostaFala r = vazia();
  r.palavrasDosSons = true;
  return r;
}

// Status 200 with resultados set but empty, so the body is built later by corpoDeResultados.
RespostaFala RespostaFala::vazia() {
  RespostaFala r = bruta(200, "");
  r.resultados.emplace();
  return r;
}

RespostaFala RespostaFala::recusa(int codigo, const std::string& status, const std::string& motivo,
                                  const std::string& mensagem) {
  return erro(codigo, status, mensagem, detalhesDeMotivo(motivo, mensagem));
}

// Each com... builder and depoisDe returns a changed copy, leaving the original usable again in
// enfileira.
RespostaFala RespostaFala::comCobranca(std::chrono::milliseconds cobrado) const {
  RespostaFala r = *this;
  r.cobrado = cobrado;
  return r;
}

RespostaFala RespostaFala::comAdaptacaoEsgotada(const std::string& mensagem) const {
  RespostaFala r = *this;
  r.adaptacaoEsgotada = mensagem;
  return r;
}

RespostaFala RespostaFala::comTempoDaPalavra(std::size_t palavra, const std::string& campo,
                                             const std::string& valor) const {
  RespostaFala r = *this;
  r.temposTrocados.push_back({palavra, campo, valor});
  return r;
}

RespostaFala RespostaFala::erro(int codigo, const std::string& status, const std::string& mensagem,
                                const std::string& detalhes) {
  return bruta(codigo, corpoDeErro(codigo, status, mensagem, detalhes));
}

// Status and body sent as given, since resultados stays empty.
RespostaFala RespostaFala::bruta(int status, const std::string& corpo) {
  RespostaFala r;
  r.status = status;
  r.corpo = corpo;
  return r;
}

// Status and body stay at their defaults; the handler ignores them and sends headers without the
// promised body.
RespostaFala RespostaFala::derruba() {
  RespostaFala r;
  r.modo = Modo::Derruba;
  return r;
}

// atende sleeps 24 h on this answer, which only para cuts short, with a 503.
RespostaFala RespostaFala::trava() {
  RespostaFala r;
  r.modo = Modo::Trava;
  return r;
}

// A text answer sent slowly: a space every intervalo until duracao passes, then the JSON, which
// leading whitespace keeps valid.
RespostaFala RespostaFala::goteja(std::chrono::milliseconds intervalo, std::chrono::milliseconds duracao,
                                  const std::string& texto) {
  RespostaFala r = RespostaFala::texto(texto);
  r.modo = Modo::Goteja;
  r.intervaloDaGota = intervalo;
  r.duracaoDaGota = duracao;
  return r;
}

RespostaFala RespostaFala::comAtraso(std::chrono::milliseconds atraso) const {
  RespostaFala r = *this;
  r.atraso = atraso;
  return r;
}

RespostaFala RespostaFala::comCabecalho(const std::string& nome, const std::string& valor) const {
  RespostaFala r = *this;
  r.cabecalhos.emplace_back(nome, valor);
  return r;
}

// The answer waits until that request has been delivered, or kEsperaMaxima passes.
RespostaFala RespostaFala::depoisDe(std::size_t indice) const {
  RespostaFala r = *this;
  r.depoisDoPedido = indice;
  return r;
}

ServidorFala::ServidorFala(std::string chave, int porta)
    : chave_(std::move(chave)), servidor_(std::make_unique<httplib::Server>()) {
  servidor_->new_task_queue = [this] { return new FilaPorConexao(*this); };
  // One request per connection, so connection order is request order.
  servidor_->set_keep_alive_max_count(1);
  // Runs before routing on the connection's thread; only the first recognize POST of a thread is
  // numbered, and every request then goes on to normal routing.
  servidor_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    if (req.method == "POST" && req.path == "/v1/speech:recognize" && !temPedido) {
      pedidoAtual = registra(conexaoAtual);
      temPedido = true;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // The logger, called by httplib for each response, marks the request delivered, waking answers
  // that wait with depoisDe.
  servidor_->set_logger([this](const httplib::Request&, const httplib::Response&) {
    if (temPedido) entrega(pedidoAtual);
  });
  servidor_->Post("/v1/speech:recognize", [this](const httplib::Request& req, httplib::Response& res) {
    // 500 is what atende reads as "nothing has failed yet", so it must start there.
    int status = 500;
    std::string corpo;
    RespostaFala como;
    {
      std::lock_guard<std::mutex> trava(mutex_);
      // Tracks the highest number of requests being handled at once.
      maximoAtendendo_ = std::max(maximoAtendendo_, ++atendendo_);
    }
    atende(pedidoAtual, req.target, req.get_header_value("X-Goog-Api-Key"),
           req.get_header_value("Content-Type"), req.body, status, corpo, como);
    {
      std::lock_guard<std::mutex> trava(mutex_);
      --atendendo_;
    }
    for (const auto& [nome, valor] : como.cabecalhos) res.set_header(nome.c_str(), valor);
    if (como.modo == RespostaFala::Modo::Derruba) {
      // Headers promise a body that never comes: the connection just ends.
      res.set_content_provider(
          1000, "application/json",
          [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      return;
    }
    res.status = status;
    // Only a successful answer trickles; any error goes out at once.
    if (como.modo == RespostaFala::Modo::Goteja && status == 200) {
      auto fim = std::chrono::steady_clock::now() + como.duracaoDaGota;
      res.set_chunked_content_provider(
          "application/json; charset=UTF-8",
          [this, como, fim, corpo](std::size_t, httplib::DataSink& sink) {
            if (std::chrono::steady_clock::now() >= fim) {
              sink.write(corpo.data(), corpo.size());
              sink.done();
              return true;
            }
            if (!dorme(std::chrono::steady_clock::now() + como.intervaloDaGota)) return false;
            return sink.write(" ", 1);
          });
      return;
    }
    res.set_content(corpo, "application/json; charset=UTF-8");
  });
  if (porta == 0) {
    porta_ = servidor_->bind_to_any_port("127.0.0.1");
  } else if (servidor_->bind_to_port("127.0.0.1", porta)) {
    porta_ = porta;
  }
  // Either bind failing ends construction here.
  if (porta_ <= 0) throw std::runtime_error("servidor de teste: não foi possível abrir uma porta");
  thread_ = std::thread([this] {
    servidor_->listen_after_bind();
    // Set when listening returns, so the wait below also ends if the loop never ran.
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

std::size_t ServidorFala::simultaneosNoMaximo() const {
  std::lock_guard<std::mutex> trava(mutex_);
  return maximoAtendendo_;
}

// parando_ wakes every wait in dorme, espera and registra before stop, so no handler thread is
// still sleeping while the server waits for it.
void ServidorFala::para() {
  {
    std::lock_guard<std::mutex> trava(mutex_);
    parando_ = true;
  }
  mudou_.notify_all();
  if (thread_.joinable()) {
    servidor_->stop();
    thread_.join();
  }
}

// A new connection stays in semPedido_ until it sends its request or closes.
std::size_t ServidorFala::aceita() {
  std::lock_guard<std::mutex> trava(mutex_);
  std::size_t conexao = proximaConexao_++;
  semPedido_.insert(conexao);
  return conexao;
}

// A connection that closes without a request stops holding back later ones.
void ServidorFala::fecha(std::size_t conexao) {
  {
    std::lock_guard<std::mutex> trava(mutex_);
    semPedido_.erase(conexao);
  }
  mudou_.notify_all();
}

// Numbers the request once every connection made before its own has sent
// its request or closed, so worker threads racing cannot reorder them.
std::size_t ServidorFala::registra(std::size_t conexao) {
  std::unique_lock<std::mutex> trava(mutex_);
  // Waits until the lowest connection still without a request is this one or later, or 5 s pass:
  // if connections 0 and 1 open and 1 posts first, it waits for 0 to post or close, so 0 gets
  // index 0.
  mudou_.wait_for(trava, std::chrono::seconds(5), [&] {
    return parando_ || semPedido_.empty() || *semPedido_.begin() >= conexao;
  });
  semPedido_.erase(conexao);
  std::size_t indice = pedidos_.size();
  pedidos_.emplace_back();
  pedidos_.back().indice = indice;
  pedidos_.back().chegada = std::chrono::steady_clock::now();
  // reservadas_ runs parallel to pedidos_: the queued answer is taken at numbering, so queue order
  // matches request order even when handlers finish out of order.
  reservadas_.emplace_back();
  if (!fila_.empty()) {
    reservadas_.back() = fila_.front();
    fila_.erase(fila_.begin());
  }
  trava.unlock();
  mudou_.notify_all();
  return indice;
}

// False when para came before ate; a time already past returns at once.
bool ServidorFala::dorme(std::chrono::steady_clock::time_point ate) {
  std::unique_lock<std::mutex> trava(mutex_);
  return !mudou_.wait_until(trava, ate, [this] { return parando_; });
}

// Returns on delivery, stop or deadline without saying which; an index not yet numbered keeps it
// waiting.
void ServidorFala::espera(std::size_t indice, std::chrono::steady_clock::time_point ate) {
  std::unique_lock<std::mutex> trava(mutex_);
  mudou_.wait_until(trava, ate, [&] {
    return parando_ || (indice < pedidos_.size() && pedidos_[indice].entregue);
  });
}

void ServidorFala::entrega(std::size_t indice) {
  {
    std::lock_guard<std::mutex> trava(mutex_);
    if (indice < pedidos_.size()) pedidos_[indice].entregue = true;
  }
  mudou_.notify_all();
}

// Order of choice: the reserved answer, then the roteiro, then the fixed text.
RespostaFala ServidorFala::respostaPara(const PedidoFala& pedido) {
  Roteiro roteiro;
  std::string texto;
  {
    std::lock_guard<std::mutex> trava(mutex_);
    if (reservadas_[pedido.indice]) return *reservadas_[pedido.indice];
    roteiro = roteiro_;
    texto = texto_;
  }
  if (!roteiro) return RespostaFala::texto(texto);
  // The roteiro runs outside mutex_, so it may call the server's getters, but under roteiroMutex_,
  // so two never run at once.
  std::lock_guard<std::mutex> trava(roteiroMutex_);
  return roteiro(pedido);
}

void ServidorFala::atende(std::size_t indice, const std::string& target, const std::string& chaveEnviada,
                          const std::string& contentType, const std::string& corpo, int& status,
                          std::string& resposta, RespostaFala& comoResponder) {
  PedidoFala p;
  {
    std::lock_guard<std::mutex> trava(mutex_);
    p.indice = indice;
    p.chegada = pedidos_[indice].chegada;
  }
  p.chave = chaveEnviada;
  // Any occurrence of the key in the target counts, query string included.
  p.chaveNaUrl = !chave_.empty() && target.find(chave_) != std::string::npos;
  p.contentType = contentType;
  p.bytesCorpo = corpo.size();

  auto falha = [&](int codigo, const std::string& estado, const std::string& mensagem,
                   const std::string& detalhes = "") {
    status = codigo;
    resposta = corpoDeErro(codigo, estado, mensagem, detalhes);
  };
  // A refused request leaves its queued answer to the next one.
  auto recusa = [&] {
    std::lock_guard<std::mutex> trava(mutex_);
    p.statusRespondido = status;
    pedidos_[p.indice] = p;
    if (reservadas_[p.indice]) {
      // To the front, so the next request gets exactly the answer this one would have had.
      fila_.insert(fila_.begin(), *reservadas_[p.indice]);
      reservadas_[p.indice].reset();
    }
  };

  // Checks run in order, key in the URL, missing key, wrong key, content type, and only the first
  // that fails sets the answer.
  if (p.chaveNaUrl) {
    falha(400, "INVALID_ARGUMENT", "Test server: the API key must not travel in the URL.");
  } else if (chaveEnviada.empty()) {
    falha(403, "PERMISSION_DENIED",
          "Method doesn't allow unregistered callers (callers without established identity). "
          "Please use API Key or other form of API consumer identity to call this API.");
  } else if (chaveEnviada != chave_) {
    const std::string mensagem = "API key not valid. Please pass a valid API key.";
    falha(400, "INVALID_ARGUMENT", mensagem, detalhesDeMotivo("API_KEY_INVALID", mensagem));
  } else if (contentType.rfind("application/json", 0) != 0) {
    falha(400, "INVALID_ARGUMENT", "Invalid JSON payload received. Unexpected content type.");
  }
  if (status != 500) return recusa();

  // Parsing with exceptions off gives a discarded value for bad JSON instead of throwing.
  json pedido = json::parse(corpo, nullptr, false);
  std::string audio;
  if (pedido.is_discarded() || !pedido.is_object()) {
    falha(400, "INVALID_ARGUMENT", "Invalid JSON payload received.");
  } else try {
    // value() throws when a field has the wrong type, such as a string sampleRateHertz; the catch
    // below turns that into a 400.
    const json config = pedido.value("config", json::object());
    p.codificacao = config.value("encoding", "");
    p.taxaPedida = config.value("sampleRateHertz", 0);
    p.idioma = config.value("languageCode", "");
    p.pontuacao = config.value("enableAutomaticPunctuation", false);
    p.temposDasPalavras = config.value("enableWordTimeOffsets", false);
    p.modeloEnviado = config.contains("model");
    p.modelo = config.value("model", "");
    std::size_t totalDasFrases = 0;
    bool frasesDemais = false;
    for (const json& contexto : config.value("speechContexts", json::array()))
      for (const json& frase : contexto.value("phrases", json::array())) {
        p.frases.push_back(frase.get<std::string>());
        totalDasFrases += caracteres(p.frases.back());
        // Limits count characters, not bytes: 100 per phrase, 5000 phrases and 100000 characters
        // in all.
        frasesDemais = frasesDemais || caracteres(p.frases.back()) > kCaracteresPorFrase;
      }
    frasesDemais = frasesDemais || p.frases.size() > kFrasesPorPedido || totalDasFrases > kCaracteresNoTotal;
    const json conteudo = pedido.value("audio", json::object()).value("content", json());
    if (p.codificacao != "FLAC") {
      falha(400, "INVALID_ARGUMENT", "Invalid recognition 'config': bad encoding.");
    } else if (p.taxaPedida != 0 && (p.taxaPedida < 8000 || p.taxaPedida > 48000)) {
      falha(400, "INVALID_ARGUMENT",
            "Invalid recognition 'config': sample_rate_hertz must be between 8000 and 48000.");
    } else if (std::find(std::begin(kIdiomas), std::end(kIdiomas), p.idioma) == std::end(kIdiomas)) {
      falha(400, "INVALID_ARGUMENT", "Invalid recognition 'config': bad language code.");
    } else if (p.modeloEnviado && p.idioma == "pt-PT" && p.modelo != "default") {
      falha(400, "INVALID_ARGUMENT",
            "Invalid recognition 'config': The requested model is currently not supported for language : pt-PT.");
    } else if (frasesDemais) {
      falha(400, "INVALID_ARGUMENT", "Invalid recognition 'config': speech_contexts exceed the limits.");
    } else if (!conteudo.is_string() || !decodificaBase64(conteudo.get<std::string>(), audio)) {
      falha(400, "INVALID_ARGUMENT",
            "Invalid value at 'audio.content' (TYPE_BYTES), Base64 decoding failed.");
    } else {
      decodificaAudio(audio, p);
      if (!p.flac) {
        falha(400, "INVALID_ARGUMENT", "Invalid audio: not a FLAC stream.");
      } else if (p.taxaPedida != 0 && p.taxaPedida != p.taxa) {
        falha(400, "INVALID_ARGUMENT", "sample_rate_hertz (" + std::to_string(p.taxaPedida) +
                                           ") in RecognitionConfig must either be unspecified or "
                                           "match the value in the FLAC header (" +
                                           std::to_string(p.taxa) + ").");
      } else if (p.quadros > 60LL * p.taxa) {
        falha(400, "INVALID_ARGUMENT",
              "Sync input too long. For audio longer than 1 min use LongRunningRecognize with a "
              "'uri' parameter.");
      }
    }
  } catch (const json::exception&) {
    falha(400, "INVALID_ARGUMENT", "Invalid JSON payload received. Unexpected value type.");
  }
  if (status != 500) return recusa();

  {
    std::lock_guard<std::mutex> trava(mutex_);
    pedidos_[p.indice] = p;
    // Samples are dropped from the stored request unless guardaAmostras was set; p keeps its own
    // for building the answer.
    if (!guardaAmostras_) std::vector<short>().swap(pedidos_[p.indice].amostras);
  }
  RespostaFala r = respostaPara(p);
  comoResponder = r;
  if (r.depoisDoPedido) espera(*r.depoisDoPedido, std::chrono::steady_clock::now() + kEsperaMaxima);
  auto ate = r.modo == RespostaFala::Modo::Trava ? std::chrono::hours(24) : r.atraso;
  // A stop during the sleep replaces any answer, Derruba and Goteja included, with a 503 sent
  // normally.
  bool parou = !dorme(std::chrono::steady_clock::now() + ate);
  if (parou) {
    comoResponder.modo = RespostaFala::Modo::Responde;
    status = 503;
    resposta = corpoDeErro(503, "UNAVAILABLE", "Test server stopping.");
    return;
  }
  status = r.status;
  // Results are built only for text and sound answers; bruta and erro send their body as is.
  resposta = r.resultados ? corpoDeResultados(r, p) : r.corpo;
  // Recorded before the answer leaves, so a client that has it sees it here.
  if (r.modo != RespostaFala::Modo::Derruba) {
    std::lock_guard<std::mutex> trava(mutex_);
    pedidos_[p.indice].statusRespondido = status;
  }
}

}  // namespace teste
