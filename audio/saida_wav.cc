#include "audio/saida_wav.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include <fcntl.h>
#include <unistd.h>

#include "comum/falha.h"

namespace audio {

namespace {

[[noreturn]] void falha(const std::string& mensagem) { throw Falha("ErroDeAudio", mensagem); }

std::string erroSistema(int e) { return std::strerror(e); }

// Opens a new file named `.<base>.XXXXXX` beside `destino`. Not mkstemp:
// that makes the file 0600, and the finished WAV should get the usual
// permissions the user's umask allows.
int criaTemporario(const std::string& destino, std::string& nome) {
  std::filesystem::path alvo(destino);
  std::filesystem::path dir = alvo.parent_path();
  std::string base = alvo.filename().string();
  static const char kLetras[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device semente;
  std::mt19937 gerador(semente());
  std::uniform_int_distribution<int> letra(0, sizeof kLetras - 2);
  for (int tentativa = 0; tentativa < 100; ++tentativa) {
    std::string sufixo;
    for (int i = 0; i < 6; ++i) sufixo += kLetras[letra(gerador)];
    nome = (dir / ("." + base + "." + sufixo)).string();
    int fd = open(nome.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST)
      falha("Não foi possível criar o arquivo temporário " + nome + " para " + destino + ": " +
            erroSistema(errno));
  }
  falha("Não foi possível criar um arquivo temporário para " + destino +
        ": nomes temporários esgotados.");
}

// Gives `origem` the name `destino` unless something already holds it.
void nomeiaSemSubstituir(const std::string& origem, const std::string& destino) {
  if (renameat2(AT_FDCWD, origem.c_str(), AT_FDCWD, destino.c_str(), RENAME_NOREPLACE) == 0)
    return;
  int e = errno;
  if (e == EEXIST) falha("Não foi possível gravar " + destino + ": já existe um arquivo com esse nome.");
  // File systems without RENAME_NOREPLACE: a hard link fails just the same
  // when the name is taken.
  if (e != EINVAL && e != ENOSYS)
    falha("Não foi possível dar o nome " + destino + " ao arquivo gravado: " + erroSistema(e));
  if (link(origem.c_str(), destino.c_str()) != 0) {
    e = errno;
    if (e == EEXIST)
      falha("Não foi possível gravar " + destino + ": já existe um arquivo com esse nome.");
    falha("Não foi possível dar o nome " + destino + " ao arquivo gravado: " + erroSistema(e));
  }
  unlink(origem.c_str());
}

}  // namespace

SaidaWav::SaidaWav(const std::string& destino, SF_INFO info) : destino_(destino) {
  fd_ = criaTemporario(destino, temporario_);
  info.frames = 0;
  arquivo_ = sf_open_fd(fd_, SFM_WRITE, &info, SF_FALSE);
  if (!arquivo_) {
    std::string erro = sf_strerror(nullptr);
    close(fd_);
    unlink(temporario_.c_str());
    falha("Não foi possível gravar o WAV " + destino + ": " + erro);
  }
  // Decoded MP3 audio can overshoot full scale; clip it rather than let it wrap.
  sf_command(arquivo_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

SaidaWav::~SaidaWav() {
  if (arquivo_) sf_close(arquivo_);
  if (fd_ >= 0) close(fd_);
  if (!concluido_) unlink(temporario_.c_str());
}

void SaidaWav::verificaEscrita(sf_count_t pedido, sf_count_t escrito) {
  if (escrito != pedido)
    falha("Não foi possível gravar o WAV " + destino_ + ": " + sf_strerror(arquivo_));
  escritos_ += escrito;
}

void SaidaWav::escreve(const float* quadros, sf_count_t n) {
  verificaEscrita(n, sf_writef_float(arquivo_, quadros, n));
}
void SaidaWav::escreve(const int* quadros, sf_count_t n) {
  verificaEscrita(n, sf_writef_int(arquivo_, quadros, n));
}
void SaidaWav::escreve(const double* quadros, sf_count_t n) {
  verificaEscrita(n, sf_writef_double(arquivo_, quadros, n));
}

void SaidaWav::conclui() {
  // Closing writes the final header; a failure there (a full disk) is only
  // visible as a header that disagrees with what was written, so the file
  // is read back.
  int erro = sf_close(arquivo_);
  arquivo_ = nullptr;
  if (erro != 0)
    falha("Não foi possível concluir o WAV " + destino_ + ": " + sf_error_number(erro));
  close(fd_);
  fd_ = -1;

  SF_INFO lido{};
  SNDFILE* conferencia = sf_open(temporario_.c_str(), SFM_READ, &lido);
  if (!conferencia)
    falha("O WAV gravado para " + destino_ + " não pôde ser relido: " + sf_strerror(nullptr));
  sf_close(conferencia);
  if (lido.frames != escritos_)
    falha("O WAV gravado para " + destino_ + " ficou incompleto: " + std::to_string(lido.frames) +
          " de " + std::to_string(escritos_) + " quadros.");

  nomeiaSemSubstituir(temporario_, destino_);
  concluido_ = true;
}

}  // namespace audio
