#include "converter/escolha.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

#include "comum/arquivos.h"
#include "converter/nomes.h"
#include "estado/origens.h"

namespace escolha {

namespace {

// What the audio toolkit reads, by the names such files go by.
constexpr std::array<std::string_view, 30> kExtensoes = {
    "wav",  "wave", "mp3", "ogg", "oga",  "opus", "flac", "m4a", "m4b", "aac",
    "mp4",  "webm", "weba", "wma", "amr", "3gp",  "3g2",  "aif", "aiff", "aifc",
    "caf",  "mka",  "mp2", "mpga", "ac3", "au",   "snd",  "spx", "wv",   "mov"};

bool ehDigito(char c) { return c >= '0' && c <= '9'; }

struct EntradaDaPasta {
  std::string nome;  // as on disk; a folder's with "/"
  bool pasta = false;
};

// Natural order of two keys: runs of digits as numbers, the rest byte by
// byte; negative, zero or positive.
int comparaNaturalmente(std::string_view x, std::string_view y) {
  std::size_t i = 0, j = 0;
  while (i < x.size() && j < y.size()) {
    if (ehDigito(x[i]) && ehDigito(y[j])) {
      std::size_t fi = i, fj = j;
      while (fi < x.size() && ehDigito(x[fi])) ++fi;
      while (fj < y.size() && ehDigito(y[fj])) ++fj;
      std::string_view nx = x.substr(i, fi - i), ny = y.substr(j, fj - j);
      while (nx.size() > 1 && nx[0] == '0') nx.remove_prefix(1);
      while (ny.size() > 1 && ny[0] == '0') ny.remove_prefix(1);
      if (nx.size() != ny.size()) return nx.size() < ny.size() ? -1 : 1;
      if (nx != ny) return nx < ny ? -1 : 1;
      i = fi;
      j = fj;
      continue;
    }
    if (x[i] != y[j]) return static_cast<unsigned char>(x[i]) < static_cast<unsigned char>(y[j]) ? -1 : 1;
    ++i;
    ++j;
  }
  if (x.size() - i != y.size() - j) return x.size() - i < y.size() - j ? -1 : 1;
  return 0;
}

// A name with the keys it is put in order by, worked out once.
struct Ordenavel {
  std::string semAcentos, chave;
  explicit Ordenavel(const std::string& nome) : semAcentos(nomes::chaveSemAcentos(nome)), chave(nomes::chave(nome)) {}
};

// Letters first as they sound (accents and case aside), then accents, then
// the bytes, so no two names tie.
bool antes(const Ordenavel& ka, const std::string& a, const Ordenavel& kb, const std::string& b) {
  if (const int c = comparaNaturalmente(ka.semAcentos, kb.semAcentos)) return c < 0;
  if (const int c = comparaNaturalmente(ka.chave, kb.chave)) return c < 0;
  return a < b;
}

// Recordings and, when `comPastas`, folders of `pasta`; hidden ones only
// when asked for, as a shell does.
std::vector<EntradaDaPasta> entradas(const std::string& pasta, bool comPastas, bool ocultas) {
  std::vector<EntradaDaPasta> achadas;
  const std::string prefixo = pasta.empty() ? "" : (pasta.back() == '/' ? pasta : pasta + "/");
  // A WAV made from an MP3 beside it is that MP3, not a recording of its own.
  const std::set<std::string> convertidos = origens::wavsDeMp3(pasta);
  comum::paraCadaEntrada(pasta.empty() ? "." : pasta, [&](const std::string& nome) {
    if (nome[0] == '.' && !ocultas) return;
    struct stat st{};
    if (::stat((prefixo + nome).c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
      if (comPastas) achadas.push_back({nome + "/", true});
    } else if (S_ISREG(st.st_mode) && ehGravacao(nome) && !convertidos.count(nome)) {
      achadas.push_back({nome, false});
    }
  });
  // Each name's keys once, not at every comparison: a folder may hold thousands.
  std::vector<std::pair<Ordenavel, EntradaDaPasta>> chaves;
  chaves.reserve(achadas.size());
  for (EntradaDaPasta& e : achadas) chaves.emplace_back(Ordenavel(e.nome), std::move(e));
  std::sort(chaves.begin(), chaves.end(), [](const auto& a, const auto& b) {
    return antes(a.first, a.second.nome, b.first, b.second.nome);
  });
  achadas.clear();
  for (auto& [chave, e] : chaves) achadas.push_back(std::move(e));
  return achadas;
}

// Whether `nome` starts with the characters of `inicio`, accents and case aside.
bool comecaCom(const std::vector<nomes::Letra>& nome, const std::vector<nomes::Letra>& inicio) {
  if (inicio.size() > nome.size()) return false;
  for (std::size_t i = 0; i < inicio.size(); ++i)
    if (nome[i].semAcento != inicio[i].semAcento) return false;
  return true;
}

// The bytes of the first `n` characters.
std::size_t bytesDe(const std::vector<nomes::Letra>& letras, std::size_t n) {
  std::size_t bytes = 0;
  for (std::size_t k = 0; k < n && k < letras.size(); ++k) bytes += letras[k].bytes;
  return bytes;
}

// The one folder in `pasta` whose name is `nome` in any case or accent encoding.
std::optional<std::string> subpastaSemCaixa(const std::string& pasta, const std::string& nome) {
  std::vector<std::string> achadas =
      nomes::entradasEquivalentes(pasta, nome, [&](const std::string& n) { return nomes::ehPasta(pasta + n); });
  if (achadas.size() != 1) return std::nullopt;
  return achadas[0];
}

}  // namespace

std::optional<std::string> localizaPasta(const std::string& pasta) {
  if (pasta.empty() || nomes::ehPasta(pasta)) return pasta;
  std::string caminho = pasta[0] == '/' ? "/" : "";
  std::size_t de = caminho.size();
  while (de < pasta.size()) {
    std::size_t barra = pasta.find('/', de);
    const std::string parte = pasta.substr(de, barra == std::string::npos ? std::string::npos : barra - de);
    de = barra == std::string::npos ? pasta.size() : barra + 1;
    if (parte.empty()) continue;
    if (parte == "." || parte == ".." || nomes::ehPasta(caminho + parte)) {
      caminho += parte + "/";
      continue;
    }
    std::optional<std::string> achada = subpastaSemCaixa(caminho, parte);
    if (!achada) return std::nullopt;
    caminho += *achada + "/";
  }
  if (pasta.back() != '/' && !caminho.empty() && caminho != "/") caminho.pop_back();
  return caminho;
}

bool ehGravacao(const std::string& nome) {
  const std::size_t ponto = nome.rfind('.');
  if (ponto == std::string::npos || ponto == 0 || nome.find('/', ponto) != std::string::npos) return false;
  const std::string extensao = nomes::minusculas(nome.substr(ponto + 1));
  return std::find(kExtensoes.begin(), kExtensoes.end(), extensao) != kExtensoes.end();
}

bool antesNaturalmente(const std::string& a, const std::string& b) {
  return antes(Ordenavel(a), a, Ordenavel(b), b);
}

std::vector<std::string> gravacoesDaPasta(const std::string& pasta) {
  std::vector<std::string> nomes;
  for (const EntradaDaPasta& e : entradas(pasta, false, false)) nomes.push_back(e.nome);
  return nomes;
}

std::optional<std::size_t> escolheNome(const std::vector<std::string>& nomes, const std::string& ultima) {
  const std::size_t n = nomes.size() + (ultima.empty() ? 0 : 1);
  zuvo::popupMenuCria(zuvo::whereX(), zuvo::whereY(), static_cast<int>(n), 1, 1);
  for (const std::string& nome : nomes) zuvo::popupMenuAdicionaNome("", nome);
  if (!ultima.empty()) zuvo::popupMenuAdiciona("", ultima);
  const int posicao = zuvo::popupMenuSeleciona();
  if (posicao < 1 || posicao > static_cast<int>(n)) return std::nullopt;
  return static_cast<std::size_t>(posicao - 1);
}

zuvo::Completacao completa(const std::string& linha) {
  const std::size_t barra = linha.rfind('/');
  const std::string digitada = barra == std::string::npos ? "" : linha.substr(0, barra + 1);
  // A folder typed in another case is taken as it is on disk.
  const std::string pasta = localizaPasta(digitada).value_or(digitada);
  const std::string inicio = barra == std::string::npos ? linha : linha.substr(barra + 1);
  const std::vector<nomes::Letra> letrasDoInicio = nomes::letras(inicio);

  std::vector<EntradaDaPasta> achadas;
  std::vector<std::vector<nomes::Letra>> letras;
  for (EntradaDaPasta& e : entradas(pasta, true, !inicio.empty() && inicio[0] == '.')) {
    std::vector<nomes::Letra> l = nomes::letras(e.nome);
    if (!comecaCom(l, letrasDoInicio)) continue;
    achadas.push_back(std::move(e));
    letras.push_back(std::move(l));
  }

  zuvo::Completacao c;
  c.linha = linha;
  if (achadas.empty()) {
    c.som = true;
    c.avisos = {{"Nenhum arquivo de áudio começa com ", {linha}, "", {}}};
    return c;
  }
  if (achadas.size() == 1) {
    c.linha = pasta + achadas[0].nome;
    c.falaLinha = true;
    return c;
  }
  // Their common beginning, accents and case aside, in the letters of the
  // first of them (so as found on disk).
  std::size_t comum = letras[0].size();
  for (const auto& outro : letras) {
    std::size_t k = 0;
    while (k < comum && k < outro.size() && outro[k].semAcento == letras[0][k].semAcento) ++k;
    comum = k;
  }
  c.linha = pasta + achadas[0].nome.substr(0, bytesDe(letras[0], comum));
  // First what the line now holds, since the rest is typed after it; then
  // the names from where it ends, their shared beginning said once.
  if (c.linha == linha) c.avisos.push_back({"Nada a completar.", {}, "", {}});
  else c.avisos.push_back({"Agora está escrito: ", {c.linha}, "", {}});
  zuvo::AvisoDeCompletacao quais{std::to_string(achadas.size()) + " arquivos começam assim: ", {}, "", {}};
  const std::size_t ditos = std::min<std::size_t>(achadas.size(), 5);
  for (std::size_t i = 0; i < ditos; ++i) {
    quais.nomes.push_back(achadas[i].nome);
    const std::string resto = achadas[i].nome.substr(bytesDe(letras[i], comum));
    quais.falados.push_back(resto.empty() ? achadas[i].nome : resto);
  }
  if (achadas.size() > ditos) quais.depois = ", e mais " + std::to_string(achadas.size() - ditos) + ".";
  c.avisos.push_back(std::move(quais));
  std::vector<std::string> todas;
  for (const EntradaDaPasta& e : achadas) todas.push_back(e.nome);
  c.aoRepetir = [pasta, todas = std::move(todas)](const std::string& agora) {
    zuvo::Completacao r;
    r.linha = agora;
    const std::optional<std::size_t> i = escolheNome(todas);
    if (!i) {
      r.avisos = {{"Agora está escrito: ", {agora}, "", {}}};
      return r;
    }
    const std::string& nome = todas[*i];
    r.linha = pasta + nome;
    // A folder is a step on the way, its recordings typed after it.
    if (nome.ends_with('/')) r.falaLinha = true;
    else r.aceita = true;
    return r;
  };
  return c;
}

}  // namespace escolha
