/*
 * Keeps one row per written file in the arquivos table of the state database, with its device,
 * inode, size and whole-content digest, its recording and whether it was finished. registra writes
 * rows from identidadeDe; ehNosso, origemDe and feitosDe compare files on disk against them,
 * ehNosso falling back to progresso::confere for a stopped conversion. Lock files named by digests
 * in the state folder keep two processes off the same recording or output name.
 */
#include "estado/transcritos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "comum/arquivos.h"
#include "comum/caminhos.h"
#include "comum/descritor.h"
#include "comum/erro_sistema.h"
#include "comum/falha.h"
#include "comum/log.h"
#include "estado/base.h"
#include "estado/pasta.h"
#include "estado/progresso.h"
#include "estado/resumo.h"

using comum::erroDeArquivo;
using comum::nomeNumerado;

namespace transcritos {

namespace {

// The file's identity and its recording, as recorded.
struct Entrada {
  Identidade id;
  std::optional<origens::Gravacao> gravacao;
  bool terminado = false;
};

std::optional<Entrada> entrada(sqlite3* db, const std::string& absoluto) {
  estado::Comando c(db,
                    "SELECT dispositivo, inode, tamanho, resumo, gravacao_tamanho, gravacao_resumo, terminado "
                    "FROM arquivos WHERE caminho = ?");
  c.liga(1, absoluto);
  if (!c.passo()) return std::nullopt;
  Entrada e;
  // Device and inode are stored as signed integers and cast back here, so their bit pattern
  // round-trips.
  e.id.dispositivo = static_cast<unsigned long long>(c.inteiro(0));
  e.id.inode = static_cast<unsigned long long>(c.inteiro(1));
  e.id.tamanho = c.inteiro(2);
  e.id.resumo = c.bytes(3);
  // A recording is known only when both its columns are set; with either NULL the entry compares
  // unequal to any recording.
  if (!c.nulo(4) && !c.nulo(5)) e.gravacao = origens::Gravacao{c.inteiro(4), c.bytes(5)};
  e.terminado = c.inteiro(6) != 0;
  return e;
}

// stat follows links; checked before opening so a FIFO or device at the name is never opened.
bool ehRegular(const std::string& caminho) {
  struct stat st{};
  return ::stat(caminho.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string tipoDe(const std::string& caminho) {
  const std::string nome = comum::separa(caminho).nome;
  // Only the text after the last dot, lower-cased in ASCII: "x.tar.GZ" gives "gz", while "notas"
  // and "a." give "".
  const std::size_t ponto = nome.rfind('.');
  std::string tipo = ponto == std::string::npos ? "" : nome.substr(ponto + 1);
  for (char& c : tipo)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return tipo;
}

std::optional<Identidade> identidadeDe(int fd, const std::string& caminho) {
  struct stat st{};
  // fstat on the descriptor describes the file actually opened, even if the path has since been
  // renamed or replaced.
  if (::fstat(fd, &st) != 0) throw erroDeArquivo("ler", caminho, errno);
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  Identidade id;
  id.dispositivo = st.st_dev;
  id.inode = st.st_ino;
  estado::Resumo r;
  // Read to the end rather than trusting the size: a file that grows while
  // it is read is measured as read.
  std::vector<char> bloco(256 * 1024);
  long long de = 0;
  for (;;) {
    const ssize_t lido = ::pread(fd, bloco.data(), bloco.size(), de);
    if (lido < 0 && errno == EINTR) continue;
    if (lido < 0) throw erroDeArquivo("ler", caminho, errno);
    if (lido == 0) break;
    r.acrescenta(bloco.data(), static_cast<std::size_t>(lido));
    de += lido;
  }
  id.tamanho = de;
  id.resumo = r.hex();
  return id;
}

void registra(const std::string& caminho, const Identidade& id, const std::optional<origens::Gravacao>& gravacao,
              bool terminado) {
  try {
    sqlite3* db = estado::base();
    if (!db) return;
    // The absolute path is the key; its folder and extension are stored beside it so feitosDe can
    // find files by folder.
    const std::string absoluto = comum::absoluto(caminho);
    estado::Comando c(db,
                      "INSERT OR REPLACE INTO arquivos (caminho, pasta, tipo, dispositivo, inode, tamanho, resumo, "
                      "gravacao_tamanho, gravacao_resumo, terminado, quando) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    c.liga(1, absoluto)
        .liga(2, comum::separa(absoluto).pasta)
        .ligaTexto(3, tipoDe(absoluto))
        .liga(4, static_cast<long long>(id.dispositivo))
        .liga(5, static_cast<long long>(id.inode))
        .liga(6, id.tamanho)
        .ligaTexto(7, id.resumo);
    if (gravacao) {
      c.liga(8, gravacao->tamanho).ligaTexto(9, gravacao->resumo);
    } else {
      c.ligaNulo(8).ligaNulo(9);
    }
    c.liga(10, terminado ? 1 : 0).liga(11, estado::agora()).executa();
  } catch (const std::exception& e) {
    comum::registraNoLog("Não foi possível registrar o arquivo " + caminho, e);
  }
}

// An exact match of identity and recording answers at once; otherwise, and also when the lookup
// throws, the progress records decide whether it is a stopped conversion's partial file. Without a
// database the answer is false.
bool ehNosso(const std::string& caminho, int fd, const Identidade& id, const origens::Gravacao& gravacao) {
  try {
    sqlite3* db = estado::base();
    if (!db) return false;
    const std::optional<Entrada> e = entrada(db, comum::absoluto(caminho));
    if (e && e->id == id && e->gravacao == gravacao) return true;
  } catch (const std::exception& e) {
    comum::registraNoLog("Não foi possível consultar o registro dos arquivos gravados", e);
  }
  return progresso::confere(caminho, fd, id.tamanho, gravacao);
}

bool ehNosso(const std::string& caminho, const origens::Gravacao& gravacao) {
  if (!ehRegular(caminho)) return false;  // never opened: a FIFO or device may answer to it
  try {
    sqlite3* db = estado::base();
    if (!db) return false;
    // The type is checked again through the descriptor because the name may have changed between
    // stat and open.
    const comum::Descritor f = comum::abreParaLerSemEsperar(caminho);
    struct stat st{};
    if (f.fd() < 0 || ::fstat(f.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Read whole only when the record of the same size may vouch for it: a
    // large file of the user's at the name costs no more than its record.
    const std::optional<Entrada> e = entrada(db, comum::absoluto(caminho));
    // Only a row of the same size and recording can match after a full read; any other file goes
    // straight to the progress check, which reads at most the recorded prefix and pending tail.
    if (e && e->id.tamanho == st.st_size && e->gravacao == gravacao) {
      std::optional<Identidade> id = identidadeDe(f.fd(), caminho);
      return id && ehNosso(caminho, f.fd(), *id, gravacao);
    }
    return progresso::confere(caminho, f.fd(), st.st_size, gravacao);
  } catch (const std::exception& e) {
    comum::registraNoLog("Não foi possível conferir o arquivo " + caminho, e);
    return false;
  }
}

// Compares only the recorded recording, not what the file holds now; no row, or a row without a
// recording, answers Desconhecida.
Origem origemDe(const std::string& caminho, const origens::Gravacao& gravacao) {
  try {
    sqlite3* db = estado::base();
    if (!db) return Origem::Desconhecida;
    const std::optional<Entrada> e = entrada(db, comum::absoluto(caminho));
    if (!e || !e->gravacao) return Origem::Desconhecida;
    return *e->gravacao == gravacao ? Origem::EstaGravacao : Origem::OutraGravacao;
  } catch (const std::exception& e) {
    comum::registraNoLog("Não foi possível consultar o registro dos arquivos gravados", e);
    return Origem::Desconhecida;
  }
}

// Rows are gathered and the query closed before any file is opened; each file is then Ausente when
// missing or not regular, Alterado on a differing device, inode or size, and otherwise read whole
// and compared.
std::vector<Feito> feitosDe(const origens::Gravacao& gravacao, const std::string& caminhoDaGravacao) {
  std::vector<Feito> feitos;
  try {
    sqlite3* db = estado::base();
    if (!db) return feitos;
    std::vector<std::pair<Feito, Identidade>> registrados;
    {
      estado::Comando c(db,
                        "SELECT caminho, tipo, terminado, dispositivo, inode, tamanho, resumo FROM arquivos "
                        "WHERE gravacao_resumo = ? AND gravacao_tamanho = ? AND pasta = ?");
      c.ligaTexto(1, gravacao.resumo)
          .liga(2, gravacao.tamanho)
          .liga(3, comum::separa(comum::absoluto(caminhoDaGravacao)).pasta);
      while (c.passo()) {
        Feito f;
        f.caminho = c.bytes(0);
        f.tipo = c.bytes(1);
        f.terminado = c.inteiro(2) != 0;
        Identidade id{static_cast<unsigned long long>(c.inteiro(3)), static_cast<unsigned long long>(c.inteiro(4)),
                      c.inteiro(5), c.bytes(6)};
        registrados.emplace_back(std::move(f), std::move(id));
      }
    }
    for (auto& [f, id] : registrados) {
      const comum::Descritor arquivo =
          ehRegular(f.caminho) ? comum::abreParaLerSemEsperar(f.caminho) : comum::Descritor();
      struct stat st{};
      if (!arquivo.aberto() || ::fstat(arquivo.fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
        f.estado = Feito::Estado::Ausente;
      } else if (static_cast<unsigned long long>(st.st_dev) != id.dispositivo ||
                 static_cast<unsigned long long>(st.st_ino) != id.inode || st.st_size != id.tamanho) {
        f.estado = Feito::Estado::Alterado;  // known without reading it
      } else {
        const std::optional<Identidade> agora = identidadeDe(arquivo.fd(), f.caminho);
        f.estado = agora && *agora == id ? Feito::Estado::Intacto : Feito::Estado::Alterado;
      }
      feitos.push_back(std::move(f));
    }
  } catch (const std::exception& e) {
    comum::registraNoLog("Não foi possível consultar o que já foi feito de " + caminhoDaGravacao, e);
    // A failure midway drops the partial list, answering none.
    feitos.clear();
  }
  return feitos;
}

void esquece(const std::string& caminho) {
  try {
    if (sqlite3* db = estado::base())
      estado::Comando(db, "DELETE FROM arquivos WHERE caminho = ?").liga(1, comum::absoluto(caminho)).executa();
  } catch (const std::exception& e) {
    comum::registraNoLog("Não foi possível esquecer o arquivo " + caminho, e);
  }
}

TravaDaGravacao travaDaGravacao(const std::string& gravacao) {
  TravaDaGravacao t;
  const std::optional<std::string> pasta = estado::pastaSePossivel();
  struct stat st{};
  // Without a state folder, or when the recording cannot be stat'd, an empty lock with emUso false
  // is returned.
  if (!pasta || ::stat(gravacao.c_str(), &st) != 0) return t;
  try {
    // Named by device and inode, not path: device 2049, inode 131 gives the digest of "gravacao
    // 2049 131" plus ".trava", the same for every link to that file.
    t.trava = estado::Trava(*pasta + "/" +
                            estado::resumo("gravacao " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino)) +
                            ".trava");
    t.emUso = !t.trava.tomada();
  } catch (const std::exception& e) {
    comum::registraNoLog("Não foi possível travar a gravação " + gravacao, e);
  }
  return t;
}

Escolha escolhe(const std::string& desejado, const std::vector<std::string>& evitar,
                const std::optional<origens::Gravacao>& gravacao, const std::vector<std::string>& pular) {
  // Device and inode of each file to avoid, taken once; a name that cannot be stat'd adds nothing.
  std::vector<std::pair<unsigned long long, unsigned long long>> proibidas;
  for (const std::string& c : evitar) {
    struct stat st{};
    if (::stat(c.c_str(), &st) == 0) proibidas.emplace_back(st.st_dev, st.st_ino);
  }
  const std::string pasta = estado::pastaSePossivel().value_or("");
  Escolha escolha;
  for (int i = 0;; ++i) {
    escolha.caminho = nomeNumerado(desejado, i);
    bool pulado = false;
    for (const std::string& p : pular) pulado = pulado || p == escolha.caminho;
    if (pulado) continue;
    if (!pasta.empty()) {
      try {
        // The lock is named by the digest of the candidate's absolute path, and stays in the
        // answer when this name is chosen.
        escolha.trava = estado::Trava(pasta + "/" + estado::resumo(comum::absoluto(escolha.caminho)) + ".trava");
        if (!escolha.trava.tomada()) continue;  // another window writes this name
      } catch (const std::exception& e) {
        comum::registraNoLog("Não foi possível travar o arquivo " + escolha.caminho, e);
      }
    }
    struct stat st{};
    // Free; or unreachable, which the write then reports.
    if (::lstat(escolha.caminho.c_str(), &st) != 0) return escolha;
    // A folder, FIFO, device, socket or dangling link is nothing to write
    // text into: the next name, before any request is paid for.
    if (::stat(escolha.caminho.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // The recording or converted WAV under another path or hard link matches by device and inode
    // and is skipped.
    bool proibida = false;
    for (const auto& [dispositivo, inode] : proibidas)
      proibida = proibida || (dispositivo == static_cast<unsigned long long>(st.st_dev) &&
                              inode == static_cast<unsigned long long>(st.st_ino));
    // An existing regular file is reused only when it is ours from this recording; with no
    // recording known, every occupied name is passed over.
    if (!proibida && gravacao && ehNosso(escolha.caminho, *gravacao)) return escolha;
  }
}

}  // namespace transcritos
