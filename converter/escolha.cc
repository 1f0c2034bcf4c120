#include "converter/escolha.h"

#include <dirent.h>
#include <sys/stat.h>

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "comum/utf8.h"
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

// Recordings and, when `comPastas`, folders of `pasta`; hidden ones only
// when asked for, as a shell does.
std::vector<EntradaDaPasta> entradas(const std::string& pasta, bool comPastas, bool ocultas) {
  std::vector<EntradaDaPasta> achadas;
  DIR* d = opendir(pasta.empty() ? "." : pasta.c_str());
  if (!d) return achadas;
  const std::string prefixo = pasta.empty() ? "" : (pasta.back() == '/' ? pasta : pasta + "/");
  while (dirent* e = readdir(d)) {
    const std::string nome = e->d_name;
    if (nome == "." || nome == "..") continue;
    if (nome[0] == '.' && !ocultas) continue;
    struct stat st{};
    if (::stat((prefixo + nome).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (comPastas) achadas.push_back({nome + "/", true});
    } else if (S_ISREG(st.st_mode) && ehGravacao(nome)) {
      achadas.push_back({nome, false});
    }
  }
  closedir(d);
  std::sort(achadas.begin(), achadas.end(),
            [](const EntradaDaPasta& a, const EntradaDaPasta& b) { return antesNaturalmente(a.nome, b.nome); });
  return achadas;
}

std::vector<utf8proc_int32_t> caracteres(const std::string& texto) {
  std::vector<utf8proc_int32_t> cps;
  comum::paraCadaCaractere(texto, [&](utf8proc_int32_t cp, std::string_view bytes) {
    // A byte that is no UTF-8 stands for itself.
    cps.push_back(cp >= 0 ? cp : -static_cast<utf8proc_int32_t>(static_cast<unsigned char>(bytes[0])) - 1);
  });
  return cps;
}

utf8proc_int32_t semCaixa(utf8proc_int32_t cp) { return cp < 0 ? cp : utf8proc_tolower(cp); }

// How many bytes of `texto` its first `n` characters take.
std::size_t bytesDe(const std::string& texto, std::size_t n) {
  std::size_t i = 0, k = 0;
  comum::paraCadaCaractere(texto, [&](utf8proc_int32_t, std::string_view bytes) {
    if (k++ < n) i += bytes.size();
  });
  return i;
}

bool comecaCom(const std::vector<utf8proc_int32_t>& nome, const std::vector<utf8proc_int32_t>& inicio) {
  if (inicio.size() > nome.size()) return false;
  for (std::size_t i = 0; i < inicio.size(); ++i)
    if (semCaixa(nome[i]) != semCaixa(inicio[i])) return false;
  return true;
}

bool ehPasta(const std::string& caminho) {
  struct stat st{};
  return ::stat(caminho.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The one folder in `pasta` whose name is `nome` in any case.
std::optional<std::string> subpastaSemCaixa(const std::string& pasta, const std::string& nome) {
  return nomes::entradaSemCaixa(pasta, nomes::minusculas(nome),
                                [&](const std::string& n) { return ehPasta(pasta + n); });
}

}  // namespace

std::optional<std::string> localizaPasta(const std::string& pasta) {
  if (pasta.empty() || ehPasta(pasta)) return pasta;
  std::string caminho = pasta[0] == '/' ? "/" : "";
  std::size_t de = caminho.size();
  while (de < pasta.size()) {
    std::size_t barra = pasta.find('/', de);
    const std::string parte = pasta.substr(de, barra == std::string::npos ? std::string::npos : barra - de);
    de = barra == std::string::npos ? pasta.size() : barra + 1;
    if (parte.empty()) continue;
    if (parte == "." || parte == ".." || ehPasta(caminho + parte)) {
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
  const std::string x = nomes::minusculas(a), y = nomes::minusculas(b);
  std::size_t i = 0, j = 0;
  while (i < x.size() && j < y.size()) {
    if (ehDigito(x[i]) && ehDigito(y[j])) {
      std::size_t fi = i, fj = j;
      while (fi < x.size() && ehDigito(x[fi])) ++fi;
      while (fj < y.size() && ehDigito(y[fj])) ++fj;
      std::string_view nx(x.data() + i, fi - i), ny(y.data() + j, fj - j);
      while (nx.size() > 1 && nx[0] == '0') nx.remove_prefix(1);
      while (ny.size() > 1 && ny[0] == '0') ny.remove_prefix(1);
      if (nx.size() != ny.size()) return nx.size() < ny.size();
      if (nx != ny) return nx < ny;
      i = fi;
      j = fj;
      continue;
    }
    if (x[i] != y[j]) return static_cast<unsigned char>(x[i]) < static_cast<unsigned char>(y[j]);
    ++i;
    ++j;
  }
  if (x.size() - i != y.size() - j) return x.size() - i < y.size() - j;
  return a < b;
}

std::vector<std::string> gravacoesDaPasta(const std::string& pasta) {
  std::vector<std::string> nomes;
  const std::string prefixo = pasta.empty() ? "" : (pasta.back() == '/' ? pasta : pasta + "/");
  for (const EntradaDaPasta& e : entradas(pasta, false, false))
    if (!origens::ehWavDeMp3(prefixo + e.nome)) nomes.push_back(e.nome);
  return nomes;
}

zuvo::Completacao completa(const std::string& linha) {
  const std::size_t barra = linha.rfind('/');
  const std::string digitada = barra == std::string::npos ? "" : linha.substr(0, barra + 1);
  // A folder typed in another case is taken as it is on disk.
  const std::string pasta = localizaPasta(digitada).value_or(digitada);
  const std::string inicio = barra == std::string::npos ? linha : linha.substr(barra + 1);
  const std::vector<utf8proc_int32_t> cpsInicio = caracteres(inicio);

  std::vector<EntradaDaPasta> achadas;
  std::vector<std::vector<utf8proc_int32_t>> cps;
  for (EntradaDaPasta& e : entradas(pasta, true, !inicio.empty() && inicio[0] == '.')) {
    std::vector<utf8proc_int32_t> c = caracteres(e.nome);
    if (!comecaCom(c, cpsInicio)) continue;
    if (!e.pasta && origens::ehWavDeMp3(pasta + e.nome)) continue;
    achadas.push_back(std::move(e));
    cps.push_back(std::move(c));
  }

  zuvo::Completacao c;
  c.linha = linha;
  if (achadas.empty()) {
    c.som = true;
    c.avisos = {{"Nenhum arquivo de áudio começa com ", {linha}, ""}};
    return c;
  }
  if (achadas.size() == 1) {
    c.linha = pasta + achadas[0].nome;
    c.falaLinha = true;
    return c;
  }
  // Their common beginning, in the letters of the first of them (so in a
  // case found on disk).
  std::size_t comum = cps[0].size();
  for (const auto& outro : cps) {
    std::size_t k = 0;
    while (k < comum && k < outro.size() && semCaixa(outro[k]) == semCaixa(cps[0][k])) ++k;
    comum = k;
  }
  c.linha = pasta + achadas[0].nome.substr(0, bytesDe(achadas[0].nome, comum));
  // First what the line now holds, since the rest is typed after it.
  if (c.linha == linha) c.avisos.push_back({"Nada a completar.", {}, ""});
  else c.avisos.push_back({"Agora está escrito: ", {c.linha}, ""});
  zuvo::AvisoDeCompletacao quais{std::to_string(achadas.size()) + " arquivos começam assim: ", {}, ""};
  const std::size_t ditos = std::min<std::size_t>(achadas.size(), 5);
  for (std::size_t i = 0; i < ditos; ++i) quais.nomes.push_back(achadas[i].nome);
  if (achadas.size() > ditos) quais.depois = ", e mais " + std::to_string(achadas.size() - ditos) + ".";
  c.avisos.push_back(std::move(quais));
  std::vector<std::string> todas;
  for (const EntradaDaPasta& e : achadas) todas.push_back(e.nome);
  c.aoRepetir = [pasta, todas = std::move(todas)](const std::string& agora) {
    zuvo::Completacao r;
    r.linha = agora;
    zuvo::popupMenuCria(zuvo::whereX(), zuvo::whereY(), static_cast<int>(todas.size()), 1, 1);
    for (const std::string& nome : todas) zuvo::popupMenuAdicionaNome("", nome);
    const int posicao = zuvo::popupMenuSeleciona();
    if (posicao < 1 || posicao > static_cast<int>(todas.size())) {
      r.avisos = {{"Agora está escrito: ", {agora}, ""}};
      return r;
    }
    const std::string& nome = todas[static_cast<std::size_t>(posicao - 1)];
    r.linha = pasta + nome;
    // A folder is a step on the way, its recordings typed after it.
    if (nome.ends_with('/')) r.falaLinha = true;
    else r.aceita = true;
    return r;
  };
  return c;
}

}  // namespace escolha
