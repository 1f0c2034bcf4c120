/*
 * Keeps a plain-text register, the file "transcritos" in the state folder, of the transcripts this
 * program wrote, each as an absolute path with a fingerprint of the file (device, inode, size,
 * modification time in nanoseconds). registra rewrites the whole register under its lock, and
 * ehNossoIntacto compares a file's fingerprint now with the one recorded. escolhe walks the
 * numbered names, taking each name's own lock, and uses the register to tell whether an existing
 * file may be written over. Without a state folder registra does nothing and ehNossoIntacto says
 * false, so only free names, files that are not regular, or files `tambemNosso` vouches for are
 * chosen.
 */
#include "converter/transcritos.h"

#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <exception>
#include <sstream>

#include "comum/arquivos.h"
#include "converter/relato.h"

namespace transcritos {

namespace {

// Equality compares all four fields, so a rewrite that changes the size or the mtime, or a new
// file put under the same name (a new inode), no longer matches.
struct Marca {
  unsigned long long dispositivo = 0, inode = 0, tamanho = 0;
  long long mtimeNs = 0;
  bool operator==(const Marca&) const = default;
};

// Uses stat, which follows links; false for a missing file or one that is not regular, and in that
// case `m` is left as it was.
bool marcaDe(const std::string& caminho, Marca& m) {
  struct stat st{};
  if (::stat(caminho.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  m.dispositivo = st.st_dev;
  m.inode = st.st_ino;
  m.tamanho = static_cast<unsigned long long>(st.st_size);
  // The mtime in nanoseconds: 12 s and 5 ns give 12000000005.
  m.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return true;
}

struct Entrada {
  Marca marca;
  std::string caminho;  // absolute
};

// One line per transcript: device, inode, size, mtime in ns, then the path
// (which may hold spaces, so it comes last).
std::vector<Entrada> interpreta(const std::string& texto) {
  std::vector<Entrada> entradas;
  std::istringstream linhas(texto);
  std::string linha;
  while (std::getline(linhas, linha)) {
    std::istringstream campos(linha);
    Entrada e;
    // A line whose four numbers do not parse is skipped, and so is one with no single space before
    // the path.
    if (!(campos >> e.marca.dispositivo >> e.marca.inode >> e.marca.tamanho >> e.marca.mtimeNs)) continue;
    if (campos.get() != ' ') continue;
    std::getline(campos, e.caminho);
    // Only absolute paths are kept, so an empty or relative path is dropped.
    if (!e.caminho.empty() && e.caminho[0] == '/') entradas.push_back(std::move(e));
  }
  return entradas;
}

std::string arquivoDoRegistro(const std::string& pasta) { return pasta + "/transcritos"; }

}  // namespace

void registra(const std::string& caminho) {
  const std::optional<std::string> pasta = estado::pastaSePossivel();
  if (!pasta) return;
  try {
    const std::string absoluto = estado::absoluto(caminho);
    // The register's lock is held across the read and the rewrite, so two windows registering at
    // once do not drop each other's entries.
    estado::Trava trava(arquivoDoRegistro(*pasta) + ".trava", true);
    std::vector<Entrada> antigas = interpreta(estado::le(arquivoDoRegistro(*pasta)).value_or(""));
    std::string novo;
    auto acrescenta = [&novo](const Marca& m, const std::string& c) {
      novo += std::to_string(m.dispositivo) + ' ' + std::to_string(m.inode) + ' ' +
              std::to_string(m.tamanho) + ' ' + std::to_string(m.mtimeNs) + ' ' + c + '\n';
    };
    // Entries whose file has changed or gone no longer vouch for anything.
    for (const Entrada& e : antigas) {
      Marca atual;
      // This path's old entry is always left out here; its fingerprint as it is now is appended
      // below.
      if (e.caminho != absoluto && marcaDe(e.caminho, atual) && atual == e.marca)
        acrescenta(e.marca, e.caminho);
    }
    Marca m;
    // A file that is missing or not regular now gets no entry at all.
    if (marcaDe(caminho, m)) acrescenta(m, absoluto);
    // The register is written as a whole, old entries that still hold included.
    estado::escreveAtomico(arquivoDoRegistro(*pasta), novo);
  } catch (const std::exception& e) {
    registraNoLog("Não foi possível registrar o arquivo de texto " + caminho, e);
  }
}

// The first entry for the path decides; registra keeps at most one entry per path.
bool ehNossoIntacto(const std::string& caminho) {
  Marca atual;
  if (!marcaDe(caminho, atual)) return false;
  const std::optional<std::string> pasta = estado::pastaSePossivel();
  if (!pasta) return false;
  try {
    const std::string absoluto = estado::absoluto(caminho);
    for (const Entrada& e : interpreta(estado::le(arquivoDoRegistro(*pasta)).value_or("")))
      if (e.caminho == absoluto) return e.marca == atual;
  } catch (const std::exception& e) {
    registraNoLog("Não foi possível consultar o registro de arquivos de texto", e);
  }
  return false;
}

// The files to avoid are compared by device and inode, so another name or a hard link of the
// recording is avoided as well.
Escolha escolhe(const std::string& desejado, const std::vector<std::string>& evitar,
                const std::function<bool(const std::string&)>& tambemNosso) {
  std::vector<Marca> proibidas;
  for (const std::string& c : evitar) {
    Marca m;
    if (marcaDe(c, m)) proibidas.push_back(m);
  }
  const std::string pasta = estado::pastaSePossivel().value_or("");

  // Goes on until a name qualifies; `i` picks the numbered name to try.
  for (int i = 0;; ++i) {
    Escolha escolha;
    escolha.caminho = nomeNumerado(desejado, i);
    if (!pasta.empty()) {
      try {
        // The lock is named by a digest of the absolute path, so any spelling of the same path
        // takes the same lock.
        escolha.trava = estado::Trava(pasta + "/" + estado::resumo(estado::absoluto(escolha.caminho)) + ".trava");
        if (!escolha.trava.tomada()) {
          escolha.emUso = true;
          return escolha;
        }
      } catch (const std::exception& e) {
        registraNoLog("Não foi possível travar o arquivo de texto " + escolha.caminho, e);
      }
    }
    struct stat st{};
    // Nothing at all at this name, not even a link: the name is free.
    if (::lstat(escolha.caminho.c_str(), &st) != 0) return escolha;  // free
    Marca m;
    if (!marcaDe(escolha.caminho, m)) {
      // A folder, FIFO or device: writing it fails at once and is reported.
      if (::stat(escolha.caminho.c_str(), &st) == 0) return escolha;
      continue;  // a dangling link would write wherever it points
    }
    bool proibida = false;
    // Only the identity of the file counts here, not its size or time.
    for (const Marca& p : proibidas)
      proibida = proibida || (p.dispositivo == m.dispositivo && p.inode == m.inode);
    if (!proibida && (ehNossoIntacto(escolha.caminho) || (tambemNosso && tambemNosso(escolha.caminho))))
      return escolha;
  }
}

}  // namespace transcritos
