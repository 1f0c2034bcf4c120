/*
 * Reads the state folder's old line files into memory and writes them to the database in one pass.
 * Transcript list lines become Arquivo records keyed by path. Origin lines add WAV rows and, for
 * matching records, the recording and whether the file was finished. Progress files are parsed
 * whole, paired with their subtitles' files and saved through progresso::grava, lending their
 * recording to the records of the files they wrote. Every file and WAV row is then inserted in one
 * transaction, and the old files are renamed only after it commits.
 */
#include "estado/importacao.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "comum/arquivos.h"
#include "comum/caminhos.h"
#include "comum/erro_sistema.h"
#include "comum/log.h"
#include "estado/base.h"
#include "estado/origens.h"
#include "estado/progresso.h"
#include "estado/resumo.h"
#include "estado/transcritos.h"

namespace estado {

namespace {

// The name ending that marks one stopped conversion's progress file in the state folder.
const std::string kProgresso = ".progresso";

// One file's old record: the identity it had when written, the recording it came from (absent when
// unknown, and kept in the "antigo:" form) and whether its conversion ended.
struct Arquivo {
  long long dispositivo = 0, inode = 0, tamanho = 0;
  std::string resumo;
  std::optional<origens::Gravacao> gravacao;
  bool terminado = false;
};

// Any text that is not wholly a non-negative decimal becomes -1: "12x" stops at 2 of 3 characters,
// "" and out-of-range numbers throw and are caught, "-3" is negative.
long long numero(const std::string& s) {
  try {
    std::size_t fim = 0;
    const long long n = std::stoll(s, &fim);
    return fim == s.size() && n >= 0 ? n : -1;
  } catch (const std::exception&) {
    return -1;
  }
}

// Splits with empty fields kept and at least one field always returned: "a\t\tb" gives {"a", "",
// "b"} and "" gives {""}, so c[0] can always be read.
std::vector<std::string> campos(const std::string& linha, char separador) {
  std::vector<std::string> c;
  std::size_t de = 0;
  for (;;) {
    const std::size_t fim = linha.find(separador, de);
    c.push_back(linha.substr(de, fim == std::string::npos ? std::string::npos : fim - de));
    if (fim == std::string::npos) return c;
    de = fim + 1;
  }
}

// Only lowercase hex is accepted: "0aff" gives bytes 0x0a and 0xff, while "0A" or an odd length
// gives nothing. An empty input gives an empty string, which callers must refuse on their own.
std::optional<std::string> deHex(const std::string& h) {
  if (h.size() % 2 != 0) return std::nullopt;
  auto valor = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
  std::string bytes;
  for (std::size_t i = 0; i < h.size(); i += 2) {
    const int alto = valor(h[i]), baixo = valor(h[i + 1]);
    if (alto < 0 || baixo < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(alto * 16 + baixo));
  }
  return bytes;
}

// An older progress file, with its recording's old digest; nothing when
// any field is missing, unknown, repeated or out of place.
struct ProgressoAntigo {
  progresso::Registro r;
  std::string resumoAntigo;
};

// The content must end in a newline, so a file cut short mid-write is refused. Each line splits at
// its first '=', so a value may hold further '=' signs. A name seen twice or not in the list
// refuses the whole file.
std::optional<ProgressoAntigo> interpretaProgresso(const std::string& conteudo) {
  static const std::vector<std::string> conhecidos = {
      "versao", "gravacao", "gravacao_tamanho", "gravacao_mtime_ns", "gravacao_resumo", "idioma", "texto",
      "texto_tamanho", "texto_resumo", "parte", "pendente", "wav", "wav_tamanho", "wav_mtime_ns", "legendas"};
  std::map<std::string, std::string> c;
  std::istringstream linhas(conteudo);
  if (conteudo.empty() || conteudo.back() != '\n') return std::nullopt;
  for (std::string linha; std::getline(linhas, linha);) {
    const std::size_t igual = linha.find('=');
    if (igual == std::string::npos) return std::nullopt;
    const std::string nome = linha.substr(0, igual);
    if (std::find(conhecidos.begin(), conhecidos.end(), nome) == conhecidos.end()) return std::nullopt;
    if (!c.emplace(nome, linha.substr(igual + 1)).second) return std::nullopt;
  }
  // Reading through operator[] adds an empty entry for a missing name, so a missing field and an
  // empty one are refused alike.
  for (const char* obrigatorio : {"gravacao", "gravacao_tamanho", "gravacao_mtime_ns", "gravacao_resumo", "idioma",
                                  "texto", "texto_tamanho", "texto_resumo", "parte"})
    if (c[obrigatorio].empty()) return std::nullopt;
  if (c["versao"] != "1") return std::nullopt;
  ProgressoAntigo p;
  progresso::Registro& r = p.r;
  r.gravacao = {c["gravacao"], numero(c["gravacao_tamanho"]), numero(c["gravacao_mtime_ns"])};
  p.resumoAntigo = c["gravacao_resumo"];
  r.idioma = c["idioma"];
  r.texto.caminho = c["texto"];
  r.texto.tamanho = numero(c["texto_tamanho"]);
  r.texto.resumo = c["texto_resumo"];
  // Clamped before narrowing to int so a huge part number cannot wrap, while -1 from a bad field
  // stays -1 and is refused below.
  r.parte = static_cast<int>(std::min<long long>(numero(c["parte"]), 1 << 30));
  if (c.count("pendente")) {
    std::optional<std::string> bytes = deHex(c["pendente"]);
    if (!bytes || bytes->empty()) return std::nullopt;
    r.texto.pendente = *bytes;
  }
  // A "wav" line without its size or time gives -1 through numero and is refused by the checks
  // that follow.
  if (c.count("wav")) r.wav = progresso::Retrato{c["wav"], numero(c["wav_tamanho"]), numero(c["wav_mtime_ns"])};
  if (c.count("legendas")) r.legendas = c["legendas"];
  // Kept only when every size and time is non-negative, every path is absolute, both digests are
  // well formed, part 0 comes with an empty transcript, and subtitles are none, srt or vtt.
  if (r.gravacao.tamanho < 0 || r.gravacao.mtimeNs < 0 || r.texto.tamanho < 0 || r.parte < 0 ||
      (r.wav && (r.wav->tamanho < 0 || r.wav->mtimeNs < 0 || r.wav->caminho[0] != '/')) ||
      r.gravacao.caminho[0] != '/' || r.texto.caminho[0] != '/' || !ehResumo(r.texto.resumo) ||
      !ehResumo(p.resumoAntigo) || (r.parte == 0 && r.texto.tamanho != 0) ||
      (!r.legendas.empty() && r.legendas != "srt" && r.legendas != "vtt"))
    return std::nullopt;
  return p;
}

// The text after the last dot of the name only: "/d/f.tar.gz" gives "gz", and a name with no dot
// gives "".
std::string extensao(const std::string& caminho) {
  const std::string nome = comum::separa(caminho).nome;
  const std::size_t ponto = nome.rfind('.');
  return ponto == std::string::npos ? "" : nome.substr(ponto + 1);
}

// The path with the name's last extension dropped: "/d/f.srt" gives "/d/f", which importaAntigos
// turns into "/d/f.txt" to find the transcript.
std::string semExtensao(const std::string& caminho) {
  const comum::PartesDoCaminho p = comum::separa(caminho);
  const std::size_t ponto = p.nome.rfind('.');
  return ponto == std::string::npos ? caminho : p.pasta + p.nome.substr(0, ponto);
}

// A file already missing is not an error. Any other rename failure is only logged, so the file
// stays and is read again at the next import, where INSERT OR IGNORE and the check on existing
// progress keep it from doing harm.
void aposenta(const std::string& arquivo) {
  if (::rename(arquivo.c_str(), (arquivo + ".antigo").c_str()) != 0 && errno != ENOENT)
    comum::registraNoLog("Registros antigos",
                         comum::erroDeArquivo("renomear", arquivo, errno));
}

}  // namespace

std::string resumoAntigo(const std::string& resumo) { return "antigo:" + resumo; }

// Seven is the length of "antigo:"; what follows it must itself be a well-formed digest.
bool ehResumoAntigo(const std::string& texto) { return texto.rfind("antigo:", 0) == 0 && ehResumo(texto.substr(7)); }

// Both tables are rewritten in place, matching on the old-form digest and on the size together.
void reconheceAntigas(sqlite3* db, long long tamanho, const std::string& antigo, const std::string& resumo) {
  const std::string velho = resumoAntigo(antigo);
  Comando(db, "UPDATE arquivos SET gravacao_resumo = ? WHERE gravacao_resumo = ? AND gravacao_tamanho = ?")
      .ligaTexto(1, resumo)
      .ligaTexto(2, velho)
      .liga(3, tamanho)
      .executa();
  Comando(db, "UPDATE progresso SET gravacao_resumo = ? WHERE gravacao_resumo = ? AND gravacao_tamanho = ?")
      .ligaTexto(1, resumo)
      .ligaTexto(2, velho)
      .liga(3, tamanho)
      .executa();
}

// Progress files are gathered by a name that is longer than the suffix and ends in it, so an entry
// named exactly ".progresso" is skipped. When there is nothing at all to read, it returns before
// opening a transaction or renaming anything.
void importaAntigos(sqlite3* db, const std::string& pasta) {
  const std::string listaDeTextos = pasta + "/transcritos", listaDeOrigens = pasta + "/origens";
  std::vector<std::string> progressos;
  comum::paraCadaEntrada(pasta, [&](const std::string& nome) {
    if (nome.size() > kProgresso.size() && nome.compare(nome.size() - kProgresso.size(), kProgresso.size(), kProgresso) == 0)
      progressos.push_back(pasta + "/" + nome);
  });
  const std::optional<std::string> textos = comum::leArquivo(listaDeTextos);
  const std::optional<std::string> origens = comum::leArquivo(listaDeOrigens);
  if (!textos && !origens && progressos.empty()) return;

  std::map<std::string, Arquivo> arquivos;
  std::vector<std::vector<std::string>> wavs;
  int importados = 0;
  // "dev inode size digest path", the path last (it may hold spaces).
  std::istringstream linhasDeTextos(textos.value_or(""));
  for (std::string linha; std::getline(linhasDeTextos, linha);) {
    std::istringstream c(linha);
    Arquivo a;
    std::string caminho;
    // The digest must be followed by exactly one space; getline then keeps the rest of the line
    // whole, spaces included, as the path.
    if (!(c >> a.dispositivo >> a.inode >> a.tamanho >> a.resumo) || c.get() != ' ' || !ehResumo(a.resumo)) continue;
    std::getline(c, caminho);
    // A later line for the same path replaces an earlier one.
    if (!caminho.empty() && caminho[0] == '/' && a.tamanho >= 0) arquivos[caminho] = a;
  }
  // T dev inode size digest recSize recMtime recDigest finished recording transcript
  // W size mtime wav mp3
  std::istringstream linhasDeOrigens(origens.value_or(""));
  for (std::string linha; std::getline(linhasDeOrigens, linha);) {
    const std::vector<std::string> c = campos(linha, '\t');
    // A WAV line needs five fields, a numeric size and time, and an absolute WAV path; the MP3
    // path is taken as it is.
    if (c[0] == "W" && c.size() == 5 && numero(c[1]) >= 0 && numero(c[2]) >= 0 && !c[3].empty() && c[3][0] == '/') {
      wavs.push_back(c);
      continue;
    }
    if (c[0] != "T" || c.size() != 11 || c[10].empty() || c[10][0] != '/' || !ehResumo(c[4])) continue;
    // The fields are in the order of the line format above; only "1" in the finished field counts
    // as finished.
    Arquivo escrito{numero(c[1]), numero(c[2]), numero(c[3]), c[4], std::nullopt, c[8] == "1"};
    // The recording is known only when its size parses and its digest is well formed, and it is
    // stored in the "antigo:" form until the recording is read again.
    if (numero(c[5]) >= 0 && ehResumo(c[7])) escrito.gravacao = origens::Gravacao{numero(c[5]), resumoAntigo(c[7])};
    auto [i, novo] = arquivos.emplace(c[10], escrito);
    Arquivo& a = i->second;
    // A new path, or the same identity the transcript list holds, takes the origin line whole.
    if (novo || (a.dispositivo == escrito.dispositivo && a.inode == escrito.inode && a.tamanho == escrito.tamanho &&
                 a.resumo == escrito.resumo)) {
      a = escrito;
    } else {
      // Written again after that (a run that never finished): the recording, not the end.
      a.gravacao = escrito.gravacao;
      a.terminado = false;
    }
  }

  // Progress: a transcript's file, and beside it the file of its subtitles.
  std::vector<ProgressoAntigo> lidos;
  // A progress file that cannot be read is logged and skipped, and the rest are still read; one
  // that does not parse is dropped silently.
  for (const std::string& arquivo : progressos) {
    try {
      if (std::optional<std::string> conteudo = comum::leArquivo(arquivo))
        if (std::optional<ProgressoAntigo> p = interpretaProgresso(*conteudo)) lidos.push_back(std::move(*p));
    } catch (const std::exception& e) {
      comum::registraNoLog("Registro de progresso antigo", e);
    }
  }
  for (ProgressoAntigo& p : lidos) {
    progresso::Registro& r = p.r;
    // Only transcripts (.txt) lead an import, and a subtitle file's progress is reached through
    // its transcript.
    if (extensao(r.texto.caminho) != "txt") continue;  // a subtitle file's, taken with its transcript's
    const origens::Gravacao g{r.gravacao.tamanho, resumoAntigo(p.resumoAntigo)};
    r.resumoDaGravacao = g.resumo;
    if (!r.legendas.empty()) {
      // Pairs by extension, same recording snapshot and same language; the last match found wins,
      // and with none the whole conversion is left out.
      const ProgressoAntigo* dasLegendas = nullptr;
      for (const ProgressoAntigo& outro : lidos)
        if (extensao(outro.r.texto.caminho) == r.legendas && outro.r.gravacao == r.gravacao &&
            outro.r.idioma == r.idioma)
          dasLegendas = &outro;
      if (!dasLegendas) continue;
      r.dasLegendas = dasLegendas->r.texto;
      // Two files that disagree cannot be continued; starting over still knows them for ours.
      if (dasLegendas->r.parte != r.parte) r.parte = 0;
      // Restarting also resets the transcript to empty, with the digest of nothing as its digest.
      if (r.parte == 0) r.texto.tamanho = 0, r.texto.resumo = Resumo().hex();
    }
    // A conversion the database already tracks for this transcript is left as it is, and its files
    // do not get its recording.
    Comando existe(db, "SELECT 1 FROM progresso WHERE texto = ?");
    if (existe.liga(1, r.texto.caminho).passo()) continue;
    // Saved before the transaction below opens, so a failure there still leaves the imported
    // progress in place.
    progresso::grava(r);
    // Only records still lacking a recording take this one; a recording from the origin list takes
    // precedence.
    for (const progresso::Escrito* e : {&r.texto, &r.dasLegendas})
      if (auto i = arquivos.find(e->caminho); i != arquivos.end() && !i->second.gravacao) i->second.gravacao = g;
    ++importados;
  }
  // Subtitles go with the transcript of their name.
  for (auto& [caminho, a] : arquivos) {
    // Already known, or itself a transcript: nothing to borrow. Transcripts are never changed in
    // this loop, so map order does not matter.
    if (a.gravacao || extensao(caminho) == "txt") continue;
    // For example "/d/f.srt" without a recording takes the recording and finished flag of
    // "/d/f.txt" when that one has a recording.
    if (auto i = arquivos.find(semExtensao(caminho) + ".txt"); i != arquivos.end() && i->second.gravacao) {
      a.gravacao = i->second.gravacao;
      a.terminado = i->second.terminado;
    }
  }
  // Every WAV and file row goes in together; a throw rolls all of them back, and the old files
  // then stay unrenamed for the next start.
  Transacao t(db);
  // INSERT OR IGNORE keeps any WAV record the database already holds for the same path.
  for (const std::vector<std::string>& w : wavs)
    Comando(db, "INSERT OR IGNORE INTO wavs (caminho, pasta, tamanho, mtime_ns, mp3, quando) VALUES (?, ?, ?, ?, ?, ?)")
        .liga(1, w[3])
        .liga(2, comum::separa(w[3]).pasta)
        .liga(3, numero(w[1]))
        .liga(4, numero(w[2]))
        .liga(5, w[4])
        .liga(6, agora())
        .executa();
  for (const auto& [caminho, a] : arquivos) {
    const std::string tipo = transcritos::tipoDe(caminho);
    Comando c(db,
              "INSERT OR IGNORE INTO arquivos (caminho, pasta, tipo, dispositivo, inode, tamanho, resumo, "
              "gravacao_tamanho, gravacao_resumo, terminado, quando) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    c.liga(1, caminho)
        .liga(2, comum::separa(caminho).pasta)
        .ligaTexto(3, tipo)
        .liga(4, a.dispositivo)
        .liga(5, a.inode)
        .liga(6, a.tamanho)
        .ligaTexto(7, a.resumo);
    // Without a known recording both columns are stored as NULL.
    if (a.gravacao) {
      c.liga(8, a.gravacao->tamanho).ligaTexto(9, a.gravacao->resumo);
    } else {
      c.ligaNulo(8).ligaNulo(9);
    }
    c.liga(10, a.terminado ? 1 : 0).liga(11, agora()).executa();
  }
  // Digests remembered before this import would keep its records from
  // ever learning their recordings (a return to an older version and back).
  if (importados > 0 || !arquivos.empty()) Comando(db, "DELETE FROM resumos").executa();
  t.confirma();

  // Renamed only after the commit, so a failed import is tried again at the next start.
  aposenta(listaDeTextos);
  aposenta(listaDeOrigens);
  for (const std::string& arquivo : progressos) aposenta(arquivo);
}

}  // namespace estado
