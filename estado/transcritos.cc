#include "estado/transcritos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <sstream>

#include "comum/arquivos.h"
#include "comum/caminhos.h"
#include "comum/descritor.h"
#include "comum/erro_sistema.h"
#include "comum/falha.h"
#include "comum/log.h"
#include "estado/escrita.h"
#include "estado/pasta.h"
#include "estado/progresso.h"
#include "estado/resumo.h"

using comum::erroDeArquivo;
using comum::nomeNumerado;

namespace transcritos {


namespace {

struct Entrada {
  Identidade id;
  std::string caminho;  // absolute
};

// One line per transcript: device, inode, size, digest, then the path
// (which may hold spaces, so it comes last). Lines of another shape (the
// older record of times) vouch for nothing.
std::vector<Entrada> interpreta(const std::string& texto) {
  std::vector<Entrada> entradas;
  std::istringstream linhas(texto);
  std::string linha;
  while (std::getline(linhas, linha)) {
    std::istringstream campos(linha);
    Entrada e;
    if (!(campos >> e.id.dispositivo >> e.id.inode >> e.id.tamanho >> e.id.resumo)) continue;
    if (!estado::ehResumo(e.id.resumo) || e.id.tamanho < 0 || campos.get() != ' ') continue;
    std::getline(campos, e.caminho);
    if (!e.caminho.empty() && e.caminho[0] == '/') entradas.push_back(std::move(e));
  }
  return entradas;
}

std::string arquivoDoRegistro(const std::string& pasta) { return pasta + "/transcritos"; }

// A cheap test that an entry may still hold: same file, same size.
bool podeValer(const Entrada& e) {
  struct stat st{};
  return ::stat(e.caminho.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<unsigned long long>(st.st_dev) == e.id.dispositivo &&
         static_cast<unsigned long long>(st.st_ino) == e.id.inode && st.st_size == e.id.tamanho;
}

comum::Descritor paraLer(const std::string& caminho) {
  return comum::Descritor(::open(caminho.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
}

bool ehRegular(const std::string& caminho) {
  struct stat st{};
  return ::stat(caminho.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::optional<Identidade> identidadeDe(int fd, const std::string& caminho) {
  struct stat st{};
  if (::fstat(fd, &st) != 0)
    throw erroDeArquivo("ler", caminho, errno);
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
    if (lido < 0)
      throw erroDeArquivo("ler", caminho, errno);
    if (lido == 0) break;
    r.acrescenta(bloco.data(), static_cast<std::size_t>(lido));
    de += lido;
  }
  id.tamanho = de;
  id.resumo = r.hex();
  return id;
}

void registra(const std::string& caminho, const Identidade& id) {
  const std::optional<std::string> pasta = estado::pastaSePossivel();
  if (!pasta) return;
  try {
    const std::string absoluto = comum::absoluto(caminho);
    estado::Trava trava(arquivoDoRegistro(*pasta) + ".trava", true);
    std::string novo;
    auto acrescenta = [&novo](const Identidade& i, const std::string& c) {
      novo += std::to_string(i.dispositivo) + ' ' + std::to_string(i.inode) + ' ' +
              std::to_string(i.tamanho) + ' ' + i.resumo + ' ' + c + '\n';
    };
    // Entries whose file has gone or plainly changed no longer vouch for anything.
    for (const Entrada& e : interpreta(comum::leArquivo(arquivoDoRegistro(*pasta)).value_or("")))
      if (e.caminho != absoluto && podeValer(e)) acrescenta(e.id, e.caminho);
    acrescenta(id, absoluto);
    estado::escreveAtomico(arquivoDoRegistro(*pasta), novo);
  } catch (const std::exception& e) {
    comum::registraNoLog("Não foi possível registrar o arquivo de texto " + caminho, e);
  }
}

void registra(const std::string& caminho) {
  try {
    const comum::Descritor f = paraLer(caminho);
    if (f.fd() < 0)
      throw erroDeArquivo("abrir", caminho, errno);
    if (std::optional<Identidade> id = identidadeDe(f.fd(), caminho)) registra(caminho, *id);
  } catch (const std::exception& e) {
    comum::registraNoLog("Não foi possível registrar o arquivo de texto " + caminho, e);
  }
}

bool ehNosso(const std::string& caminho, int fd, const Identidade& id) {
  const std::optional<std::string> pasta = estado::pastaSePossivel();
  if (!pasta) return false;
  try {
    const std::string absoluto = comum::absoluto(caminho);
    for (const Entrada& e : interpreta(comum::leArquivo(arquivoDoRegistro(*pasta)).value_or("")))
      if (e.caminho == absoluto && e.id == id) return true;
  } catch (const std::exception& e) {
    comum::registraNoLog("Não foi possível consultar o registro de arquivos de texto", e);
  }
  return progresso::textoConfere(caminho, fd, id.tamanho);
}

bool ehNosso(const std::string& caminho) {
  if (!ehRegular(caminho)) return false;  // never opened: a FIFO or device may answer to it
  const std::optional<std::string> pasta = estado::pastaSePossivel();
  if (!pasta) return false;
  try {
    const comum::Descritor f = paraLer(caminho);
    struct stat st{};
    if (f.fd() < 0 || ::fstat(f.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Read whole only when an entry of the same size may vouch for it: a
    // large file of the user's at the name costs no more than its record.
    const std::string absoluto = comum::absoluto(caminho);
    bool candidata = false;
    for (const Entrada& e : interpreta(comum::leArquivo(arquivoDoRegistro(*pasta)).value_or("")))
      candidata = candidata || (e.caminho == absoluto && e.id.tamanho == st.st_size);
    if (candidata) {
      std::optional<Identidade> id = identidadeDe(f.fd(), caminho);
      return id && ehNosso(caminho, f.fd(), *id);
    }
    return progresso::textoConfere(caminho, f.fd(), st.st_size);
  } catch (const std::exception& e) {
    comum::registraNoLog("Não foi possível conferir o arquivo de texto " + caminho, e);
    return false;
  }
}

Escolha escolhe(const std::string& desejado, const std::vector<std::string>& evitar,
                const std::string& gravacao, const std::vector<std::string>& pular) {
  std::vector<std::pair<unsigned long long, unsigned long long>> proibidas;
  for (const std::string& c : evitar) {
    struct stat st{};
    if (::stat(c.c_str(), &st) == 0) proibidas.emplace_back(st.st_dev, st.st_ino);
  }
  const std::string pasta = estado::pastaSePossivel().value_or("");
  Escolha escolha;

  // One lock per recording, by the file itself (a link or another path to
  // it is the same recording); two recordings that would share a
  // transcript name only share the name's lock, and the later one moves on.
  struct stat daGravacao{};
  if (!pasta.empty() && !gravacao.empty() && ::stat(gravacao.c_str(), &daGravacao) == 0) {
    try {
      escolha.travaDaGravacao =
          estado::Trava(pasta + "/" +
                        estado::resumo("gravacao " + std::to_string(daGravacao.st_dev) + " " +
                                       std::to_string(daGravacao.st_ino)) +
                        ".trava");
      if (!escolha.travaDaGravacao.tomada()) {
        escolha.emUso = true;
        return escolha;
      }
    } catch (const std::exception& e) {
      comum::registraNoLog("Não foi possível travar a gravação " + gravacao, e);
    }
  }

  for (int i = 0;; ++i) {
    escolha.caminho = nomeNumerado(desejado, i);
    bool pulado = false;
    for (const std::string& p : pular) pulado = pulado || p == escolha.caminho;
    if (pulado) continue;
    if (!pasta.empty()) {
      try {
        escolha.trava = estado::Trava(pasta + "/" + estado::resumo(comum::absoluto(escolha.caminho)) + ".trava");
        if (!escolha.trava.tomada()) continue;  // another window writes this name
      } catch (const std::exception& e) {
        comum::registraNoLog("Não foi possível travar o arquivo de texto " + escolha.caminho, e);
      }
    }
    struct stat st{};
    // Free; or unreachable, which the write then reports.
    if (::lstat(escolha.caminho.c_str(), &st) != 0) return escolha;
    // A folder, FIFO, device, socket or dangling link is nothing to write
    // text into: the next name, before any request is paid for.
    if (::stat(escolha.caminho.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    bool proibida = false;
    for (const auto& [dispositivo, inode] : proibidas)
      proibida = proibida || (dispositivo == static_cast<unsigned long long>(st.st_dev) &&
                              inode == static_cast<unsigned long long>(st.st_ino));
    if (!proibida && ehNosso(escolha.caminho)) return escolha;
  }
}

}  // namespace transcritos
