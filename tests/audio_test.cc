// The audio toolkit against real files: speech from espeak-ng, MP3 from
// lame, Ogg, Opus, FLAC, M4A and WebM from ffmpeg and sox, WAV files of
// exact length, real file systems (tmpfs) and real signals.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "audio/arquivo_novo.h"
#include "audio/audio.h"
#include "comum/arquivos.h"
#include "audio/leitor.h"
#include "support/fixtures.h"

using comum::Falha;
using comum::TipoDeFalha;
using comum::nomeDoTipo;
using comum::nomeNumerado;

namespace {

using teste::DirTemp;

const char* kFala =
    "Bom dia. Esta é uma gravação de teste, com várias frases faladas, para conferir a "
    "conversão do arquivo comprimido.";

std::set<std::string> conteudo(const std::string& dir) {
  std::set<std::string> nomes;
  for (const auto& e : std::filesystem::directory_iterator(dir)) nomes.insert(e.path().filename());
  return nomes;
}

struct SomLido {
  SF_INFO info{};
  std::vector<float> amostras;  // interleaved
};

SomLido leSom(const std::string& caminho) {
  SomLido s;
  SNDFILE* f = sf_open(caminho.c_str(), SFM_READ, &s.info);
  if (!f) throw std::runtime_error("leSom " + caminho + ": " + sf_strerror(nullptr));
  s.amostras.resize(static_cast<size_t>(s.info.frames * s.info.channels));
  sf_count_t n = sf_readf_float(f, s.amostras.data(), s.info.frames);
  sf_close(f);
  if (n != s.info.frames) throw std::runtime_error("leSom " + caminho + ": leitura curta");
  return s;
}

// Runs `acao` in a child process and returns "tipo: mensagem" of the Falha
// it threw, "sem falha" when it threw none, or what else happened (a child
// still busy after 30 s is stopped by SIGALRM).
// `prepara` runs in the child first (dropping privileges, setting limits).
std::string emFilho(const std::function<void()>& prepara, const std::function<void()>& acao) {
  int canal[2];
  if (pipe(canal) != 0) return "pipe";
  pid_t pid = fork();
  if (pid == 0) {
    close(canal[0]);
    alarm(30);
    std::string relato = "sem falha";
    try {
      prepara();
      acao();
    } catch (const Falha& f) {
      relato = std::string(nomeDoTipo(f.tipo)) + ": " + f.what();
    } catch (const std::exception& e) {
      relato = std::string("exceção: ") + e.what();
    }
    if (write(canal[1], relato.data(), relato.size()) < 0) _exit(3);
    _exit(0);
  }
  close(canal[1]);
  std::string relato;
  char b[512];
  ssize_t n;
  while ((n = read(canal[0], b, sizeof b)) > 0) relato.append(b, static_cast<size_t>(n));
  close(canal[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return "morreu pelo sinal " + std::to_string(WTERMSIG(status));
  return relato;
}

bool contem(const std::string& texto, const std::string& parte) {
  return texto.find(parte) != std::string::npos;
}

// The toolkit as on a file system without unnamed files, for one scope.
struct ComoSemTmpfile {
  explicit ComoSemTmpfile(bool sim) { audio::simulaSistemaSemTmpfile(sim); }
  ~ComoSemTmpfile() { audio::simulaSistemaSemTmpfile(false); }
};

// Speech at a given rate and channel count, as WAV and as lame's MP3.
void criaFalaMp3(const DirTemp& d, int taxa, int canais, const std::string& mp3,
                 const std::string& wavFonte) {
  teste::criaFala(d / "espeak.wav", kFala);
  ASSERT_EQ(teste::executa({"sox", d / "espeak.wav", "-r", std::to_string(taxa), "-c",
                            std::to_string(canais), wavFonte}),
            0);
  teste::criaMp3(wavFonte, mp3);
}

struct FormatoDoMp3 {
  int taxa;
  int canais;
};
void PrintTo(const FormatoDoMp3& f, std::ostream* os) { *os << f.taxa << " Hz, " << f.canais << " canais"; }

class ConverteMp3 : public testing::TestWithParam<FormatoDoMp3> {};

// The WAV keeps the MP3's rate and channels, holds the same speech, and
// lasts as long as the source. An MP3 that carries lame's length tag decodes
// to the exact length; one without it (a low bit rate leaves no room for the
// tag) keeps the encoder's delay of 1105 samples and lame's padding at the
// end (the rest of the last frame plus one flushing frame), so it may be up
// to 1105 samples + two MPEG frames longer, never shorter: at most 155 ms at
// 22050 Hz, 282 ms at 8000 Hz.
TEST_P(ConverteMp3, FalaRealViraWavDeMesmaDuracaoTaxaECanais) {
  const auto [taxa, canais] = GetParam();
  DirTemp d;
  criaFalaMp3(d, taxa, canais, d / "aula.mp3", d / "fonte.wav");

  audio::mp3ParaWav(d / "aula.mp3", d / "aula.wav");

  SomLido fonte = leSom(d / "fonte.wav");
  SomLido wav = leSom(d / "aula.wav");
  EXPECT_EQ(wav.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(wav.info.samplerate, taxa);
  EXPECT_EQ(wav.info.channels, canais);
  const long quadroMpeg = taxa >= 32000 ? 1152 : 576;
  const long sobra = static_cast<long>(wav.info.frames - fonte.info.frames);
  EXPECT_GE(sobra, 0);
  EXPECT_LE(sobra, 1105 + 2 * quadroMpeg);
  EXPECT_EQ(audio::duracaoMs(d / "aula.wav"), wav.info.frames * 1000 / taxa);

  // Same speech: the decoded signal, lined up with the source, follows it.
  double melhor = 0;
  for (long atraso : {0L, sobra > 0 ? 1105L : 0L}) {
    double xy = 0, xx = 0, yy = 0;
    for (sf_count_t i = 0; i < fonte.info.frames && i + atraso < wav.info.frames; ++i)
      for (int c = 0; c < canais; ++c) {
        double x = fonte.amostras[static_cast<size_t>(i * canais + c)];
        double y = wav.amostras[static_cast<size_t>((i + atraso) * canais + c)];
        xy += x * y, xx += x * x, yy += y * y;
      }
    melhor = std::max(melhor, xy / std::sqrt(xx * yy));
  }
  EXPECT_GT(melhor, 0.9);
  EXPECT_EQ(conteudo(d.caminho()), (std::set<std::string>{"espeak.wav", "fonte.wav", "aula.mp3", "aula.wav"}));
}

INSTANTIATE_TEST_SUITE_P(Formatos, ConverteMp3,
                         testing::Values(FormatoDoMp3{22050, 1}, FormatoDoMp3{8000, 1}, FormatoDoMp3{16000, 2},
                                         FormatoDoMp3{44100, 2}, FormatoDoMp3{48000, 1}));

struct Estrago {
  const char* nome;
  std::function<void(const std::string& mp3)> estraga;
  TipoDeFalha tipo = TipoDeFalha::ErroDeAudio;
};
void PrintTo(const Estrago& e, std::ostream* os) { *os << "MP3 " << e.nome; }

class Mp3Estragado : public testing::TestWithParam<Estrago> {};

// Every broken input fails with the file's name in the message, and leaves
// neither a WAV nor a temporary file behind, hidden names included.
TEST_P(Mp3Estragado, FalhaSemDeixarArquivo) {
  DirTemp d;
  criaFalaMp3(d, 22050, 1, d / "aula.mp3", d / "fonte.wav");
  GetParam().estraga(d / "aula.mp3");
  auto antes = conteudo(d.caminho());

  for (bool semTmpfile : {false, true}) {
    SCOPED_TRACE(semTmpfile ? "nomes ocultos" : "arquivos sem nome");
    ComoSemTmpfile modo(semTmpfile);
    try {
      audio::mp3ParaWav(d / "aula.mp3", d / "aula.wav");
      ADD_FAILURE() << "converteu um MP3 " << GetParam().nome;
    } catch (const Falha& f) {
      EXPECT_EQ(f.tipo, GetParam().tipo) << f.what();
      EXPECT_TRUE(contem(f.what(), d / "aula.mp3")) << f.what();
    }
    EXPECT_EQ(conteudo(d.caminho()), antes);
  }
}

std::string corta(const std::string& bytes, size_t n) { return bytes.substr(0, n); }

INSTANTIATE_TEST_SUITE_P(
    Casos, Mp3Estragado,
    testing::Values(
        Estrago{"cortado ao meio", [](const std::string& mp3) {
                  std::string b = teste::leArquivo(mp3);
                  size_t n = b.size() / 2;
                  // Not on a frame boundary: there it would be a shorter, whole MP3.
                  if (static_cast<unsigned char>(b[n]) == 0xFF) ++n;
                  teste::escreveArquivo(mp3, corta(b, n));
                }},
        Estrago{"reduzido ao começo", [](const std::string& mp3) {
                  teste::escreveArquivo(mp3, corta(teste::leArquivo(mp3), 150));
                }},
        Estrago{"corrompido no meio", [](const std::string& mp3) {
                  std::string b = teste::leArquivo(mp3);
                  std::mt19937 g(7);
                  for (size_t i = b.size() / 2; i < b.size() / 2 + 2000; ++i)
                    b[i] = static_cast<char>(g());
                  teste::escreveArquivo(mp3, b);
                }},
        Estrago{"zerado no meio", [](const std::string& mp3) {
                  std::string b = teste::leArquivo(mp3);
                  std::fill(b.begin() + static_cast<long>(b.size() / 2),
                            b.begin() + static_cast<long>(b.size() / 2 + 300), '\0');
                  teste::escreveArquivo(mp3, b);
                }},
        Estrago{"vazio", [](const std::string& mp3) { teste::escreveArquivo(mp3, ""); }},
        Estrago{"que é texto", [](const std::string& mp3) {
                  teste::escreveArquivo(mp3, "Lista de compras:\narroz\nfeijão\n");
                }},
        Estrago{"que sumiu", [](const std::string& mp3) { std::filesystem::remove(mp3); }}),
    [](const auto& info) { return "caso" + std::to_string(info.index); });

// A name already taken is never written over: the next free one is used,
// on file systems with unnamed files and without.
TEST(ConverteMp3Destino, NomeOcupadoLevaAoProximoLivre) {
  DirTemp d;
  criaFalaMp3(d, 22050, 1, d / "aula.mp3", d / "fonte.wav");
  teste::escreveArquivo(d / "aula.wav", "meu arquivo");
  teste::escreveArquivo(d / "aula (1).wav", "outro arquivo");
  EXPECT_EQ(audio::mp3ParaWav(d / "aula.mp3", d / "aula.wav"), d / "aula (2).wav");
  {
    ComoSemTmpfile modo(true);
    EXPECT_EQ(audio::mp3ParaWav(d / "aula.mp3", d / "aula.wav"), d / "aula (3).wav");
  }
  EXPECT_EQ(teste::leArquivo(d / "aula.wav"), "meu arquivo");
  EXPECT_EQ(teste::leArquivo(d / "aula (1).wav"), "outro arquivo");
  EXPECT_EQ(teste::leArquivo(d / "aula (2).wav"), teste::leArquivo(d / "aula (3).wav"));
  EXPECT_EQ(leSom(d / "aula (2).wav").info.frames, leSom(d / "aula (3).wav").info.frames);
  EXPECT_EQ(conteudo(d.caminho()),
            (std::set<std::string>{"espeak.wav", "fonte.wav", "aula.mp3", "aula.wav", "aula (1).wav",
                                   "aula (2).wav", "aula (3).wav"}));
}

TEST(NomeNumerado, NumeroAntesDaUltimaExtensao) {
  EXPECT_EQ(nomeNumerado("aula.wav.part", 1), "aula.wav (1).part");
  EXPECT_EQ(nomeNumerado("/tmp/x.y/aula.wav", 2), "/tmp/x.y/aula (2).wav");
  EXPECT_EQ(nomeNumerado("/tmp/x.y/aula", 3), "/tmp/x.y/aula (3)");
  EXPECT_EQ(nomeNumerado("pasta/.oculto", 1), "pasta/.oculto (1)");
}

// Write-protection means nothing to root, so as root the conversion runs as
// an unprivileged user.
void semPrivilegios() {
  if (geteuid() != 0) return;
  if (setgid(65534) != 0 || setuid(65534) != 0) throw std::runtime_error("setuid");
}

TEST(ConverteMp3Destino, PastaSomenteLeituraFalhaSemDeixarArquivo) {
  DirTemp d;
  std::string pasta = d / "protegida";
  std::filesystem::create_directory(pasta);
  criaFalaMp3(d, 22050, 1, pasta + "/aula.mp3", d / "fonte.wav");
  chmod(d.caminho().c_str(), 0755);
  chmod((pasta + "/aula.mp3").c_str(), 0644);
  chmod(pasta.c_str(), 0555);

  for (bool semTmpfile : {false, true}) {
    ComoSemTmpfile modo(semTmpfile);
    std::string relato = emFilho(semPrivilegios, [&] {
      audio::mp3ParaWav(pasta + "/aula.mp3", pasta + "/aula.wav");
    });
    EXPECT_EQ(relato, "ErroDeArquivo: Não foi possível gravar " + pasta + "/aula.wav: permissão negada.");
    EXPECT_EQ(conteudo(pasta), std::set<std::string>{"aula.mp3"});
  }
}

// A file size limit makes the writes fail after the first bytes.
TEST(ConverteMp3Destino, LimiteDeTamanhoFalhaSemDeixarArquivo) {
  DirTemp d;
  criaFalaMp3(d, 22050, 1, d / "aula.mp3", d / "fonte.wav");
  auto antes = conteudo(d.caminho());
  for (bool semTmpfile : {false, true}) {
    auto limita = [semTmpfile] {
      audio::simulaSistemaSemTmpfile(semTmpfile);
      signal(SIGXFSZ, SIG_IGN);
      rlimit limite{64 * 1024, 64 * 1024};
      setrlimit(RLIMIT_FSIZE, &limite);
    };
    EXPECT_EQ(emFilho(limita, [&] { audio::mp3ParaWav(d / "aula.mp3", d / "aula.wav"); }),
              "ErroDeArquivo: Não foi possível gravar " + d / "aula.wav" +
                  ": o arquivo ficou grande demais para o sistema de arquivos.");
    EXPECT_EQ(conteudo(d.caminho()), antes);
  }
}

struct Duracao {
  long long ms;
  int taxa;
  int canais;
  long long esperado;
};
void PrintTo(const Duracao& d, std::ostream* os) {
  *os << d.ms << " ms a " << d.taxa << " Hz: " << d.esperado;
}

class DuracaoWav : public testing::TestWithParam<Duracao> {};

TEST_P(DuracaoWav, MilissegundosInteirosArredondadosParaBaixo) {
  const auto p = GetParam();
  DirTemp d;
  teste::criaWav(d / "gravacao.wav", p.ms, p.taxa, p.canais);
  EXPECT_EQ(audio::duracaoMs(d / "gravacao.wav"), p.esperado);
}

INSTANTIATE_TEST_SUITE_P(
    Tabela, DuracaoWav,
    testing::Values(Duracao{180001, 16000, 1, 180001}, Duracao{180002, 16000, 1, 180002},
                    Duracao{400000, 16000, 1, 400000}, Duracao{360001, 16000, 1, 360001},
                    // 1001 ms at 44.1 kHz is 44144 frames: 1000.997 ms.
                    Duracao{1001, 44100, 2, 1000}, Duracao{0, 16000, 1, 0}));

// Speech at `taxa` Hz and `canais` channels, as a 16-bit WAV: the source
// each format of the table below is made from.
std::string criaFonte(const DirTemp& d, int taxa, int canais) {
  const std::string fonte = d / ("fonte-" + std::to_string(taxa) + "-" + std::to_string(canais) + ".wav");
  if (!teste::existe(fonte)) {
    teste::criaFala(d / "espeak.wav", kFala);
    if (teste::executa({"sox", d / "espeak.wav", "-r", std::to_string(taxa), "-c", std::to_string(canais),
                        "-b", "16", fonte}) != 0)
      throw std::runtime_error("sox falhou");
  }
  return fonte;
}

struct Gravacao {
  const char* nome;
  const char* arquivo;
  int taxa, canais;
  std::vector<std::string> sox;  // options for sox between source and target, or
  std::vector<std::string> ffmpeg;  // for ffmpeg before the target
  // Lossy codecs with priming and padding: the length is what the decoder
  // yields, as the ffmpeg program counts it, not the source's.
  bool contaPeloDecodificador = false;
  int taxaDecodificada = 0;  // when the decoder's rate is not the source's
};
void PrintTo(const Gravacao& g, std::ostream* os) { *os << g.nome; }

class LeGravacao : public testing::TestWithParam<Gravacao> {};

std::vector<int16_t> leTudo(audio::Leitor& l) {
  std::vector<int16_t> tudo, bloco(4096 * static_cast<size_t>(l.canais()));
  size_t n;
  while ((n = l.le(bloco.data(), 4096)) > 0)
    tudo.insert(tudo.end(), bloco.begin(), bloco.begin() + static_cast<long>(n * static_cast<size_t>(l.canais())));
  return tudo;
}

// Each format is read at its exact length, and cut forward into parts (one
// after a gap) that hold exactly the frames asked for, as a WAV that keeps
// the source's samples.
TEST_P(LeGravacao, DuracaoExataECortesExatos) {
  const Gravacao& g = GetParam();
  DirTemp d;
  const std::string fonte = criaFonte(d, g.taxa, g.canais);
  const std::string arquivo = d / g.arquivo;
  std::vector<std::string> cmd;
  if (!g.sox.empty()) {
    cmd = {"sox", fonte};
    cmd.insert(cmd.end(), g.sox.begin(), g.sox.end());
  } else {
    cmd = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", fonte};
    cmd.insert(cmd.end(), g.ffmpeg.begin(), g.ffmpeg.end());
  }
  cmd.push_back(arquivo);
  ASSERT_EQ(teste::executa(cmd), 0);

  const int taxa = g.taxaDecodificada ? g.taxaDecodificada : g.taxa;
  const long long esperados =
      g.contaPeloDecodificador ? teste::quadrosPeloFfmpeg(arquivo) : leSom(fonte).info.frames;
  audio::Leitor leitor(arquivo);
  EXPECT_EQ(leitor.taxa(), taxa);
  EXPECT_EQ(leitor.canais(), g.canais);
  EXPECT_EQ(leitor.quadros(), esperados);
  const std::vector<int16_t> tudo = leTudo(leitor);
  EXPECT_EQ(static_cast<long long>(tudo.size()), esperados * g.canais);
  const long long duracao = audio::duracaoMs(arquivo);
  EXPECT_EQ(duracao, esperados * 1000 / taxa);

  struct Intervalo {
    long long inicioMs, fimMs;
  };
  const std::vector<Intervalo> partes = {{0, 1000}, {1000, 1001}, {1500, 2750}, {2750, duracao}};
  audio::Cortador cortador(arquivo);
  for (const Intervalo& p : partes) {
    SCOPED_TRACE(std::to_string(p.inicioMs) + "-" + std::to_string(p.fimMs));
    const std::string destino = d / "parte.wav";
    ASSERT_EQ(cortador.corta(p.inicioMs, p.fimMs, destino), destino);
    const long long inicio = p.inicioMs * taxa / 1000, fim = p.fimMs * taxa / 1000;
    SF_INFO info{};
    SNDFILE* f = sf_open(destino.c_str(), SFM_READ, &info);
    ASSERT_TRUE(f) << sf_strerror(nullptr);
    sf_close(f);
    EXPECT_EQ(info.frames, fim - inicio);
    EXPECT_EQ(info.samplerate, taxa);
    EXPECT_EQ(info.channels, g.canais);
    // WAV, or its extensible form when the source was so.
    const int tipo = info.format & SF_FORMAT_TYPEMASK;
    EXPECT_TRUE(tipo == SF_FORMAT_WAV || tipo == SF_FORMAT_WAVEX) << std::hex << info.format;
    if (g.contaPeloDecodificador || contem(g.arquivo, ".ogg") || contem(g.arquivo, ".opus"))
      EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
    else
      EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, leSom(arquivo).info.format & SF_FORMAT_SUBMASK);

    audio::Leitor parte(destino);
    const std::vector<int16_t> amostras = leTudo(parte);
    const auto c = static_cast<long>(g.canais);
    ASSERT_LE(fim * c, static_cast<long long>(tudo.size()));
    EXPECT_TRUE(std::equal(amostras.begin(), amostras.end(), tudo.begin() + inicio * c, tudo.begin() + fim * c))
        << "a parte não é o trecho da gravação";
    std::filesystem::remove(destino);
  }
  // Past the end, or back before the last part: nothing is written.
  EXPECT_THROW(cortador.corta(duracao, duracao + 1000, d / "parte.wav"), Falha);
  EXPECT_THROW(audio::Cortador(arquivo).corta(duracao - 10, duracao + 10, d / "parte.wav"), Falha);
  EXPECT_THROW(cortador.corta(0, 1000, d / "parte.wav"), Falha);
  EXPECT_FALSE(teste::existe(d / "parte.wav"));

  // The same parts read straight from the recording, with no file between:
  // the very same frames, and the same refusals.
  const auto antes = std::distance(std::filesystem::directory_iterator(d.caminho()), {});
  audio::Cortador direto(arquivo);
  for (const Intervalo& p : partes) {
    SCOPED_TRACE("direto " + std::to_string(p.inicioMs) + "-" + std::to_string(p.fimMs));
    const long long inicio = p.inicioMs * taxa / 1000, fim = p.fimMs * taxa / 1000;
    audio::Leitor trecho = direto.trecho(p.inicioMs, p.fimMs);
    EXPECT_EQ(trecho.taxa(), taxa);
    EXPECT_EQ(trecho.canais(), g.canais);
    EXPECT_EQ(trecho.quadros(), fim - inicio);
    const std::vector<int16_t> amostras = leTudo(trecho);
    const auto c = static_cast<long>(g.canais);
    ASSERT_EQ(static_cast<long long>(amostras.size()), (fim - inicio) * c);
    EXPECT_TRUE(std::equal(amostras.begin(), amostras.end(), tudo.begin() + inicio * c))
        << "o trecho não é o da gravação";
  }
  EXPECT_THROW(direto.trecho(0, 1000), Falha);
  audio::Cortador alemDoFim(arquivo);
  audio::Leitor ultimo = alemDoFim.trecho(duracao - 10, duracao + 10);
  EXPECT_THROW(leTudo(ultimo), Falha);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.caminho()), {}), antes);
}

INSTANTIATE_TEST_SUITE_P(
    Formatos, LeGravacao,
    testing::Values(
        Gravacao{"WAV de 8 bits", "gravacao.wav", 16000, 1, {"-b", "8", "-e", "unsigned-integer"}, {}},
        Gravacao{"WAV de 16 bits", "gravacao.wav", 44100, 2, {"-b", "16"}, {}},
        Gravacao{"WAV de 24 bits", "gravacao.wav", 48000, 2, {"-b", "24"}, {}},
        Gravacao{"WAV de 32 bits reais", "gravacao.wav", 22050, 1, {"-b", "32", "-e", "floating-point"}, {}},
        Gravacao{"AIFF com nome de MP3", "gravacao.mp3", 16000, 1, {"-t", "aiff", "-b", "24"}, {}},
        Gravacao{"FLAC", "gravacao.flac", 44100, 2, {}, {"-c:a", "flac"}},
        Gravacao{"Ogg Vorbis", "gravacao.ogg", 22050, 1, {}, {"-c:a", "libvorbis"}},
        Gravacao{"Opus", "gravacao.opus", 16000, 1, {}, {"-c:a", "libopus"}},
        Gravacao{"Opus estéreo", "gravacao.opus", 48000, 2, {}, {"-c:a", "libopus"}},
        Gravacao{"M4A com AAC", "gravacao.m4a", 16000, 1, {}, {"-c:a", "aac"}, true},
        Gravacao{"M4A estéreo com nome de WAV", "gravacao.wav", 44100, 2, {}, {"-c:a", "aac", "-f", "ipod"}, true},
        Gravacao{"AAC sem contêiner", "gravacao.aac", 22050, 1, {}, {"-c:a", "aac", "-f", "adts"}, true},
        Gravacao{"WebM com Opus", "gravacao.webm", 16000, 1, {}, {"-c:a", "libopus"}, true, 48000}),
    [](const auto& info) { return "caso" + std::to_string(info.index); });

// Measuring a long compressed recording, or skipping into it, decodes
// minutes of audio: the caller hears of it as it goes, on its own thread,
// and can stop it.
TEST(LeituraLonga, AvisaEnquantoDecodificaEPodeSerCancelada) {
  DirTemp d;
  const std::string opus = d / "longa.webm";
  teste::criaOpusLongo(opus, 10);
  const auto chamador = std::this_thread::get_id();
  int avisos = 0;
  bool outraThread = false;
  auto conta = [&] {
    ++avisos;
    outraThread |= std::this_thread::get_id() != chamador;
    return true;
  };
  EXPECT_EQ(audio::duracaoMs(opus, conta), audio::duracaoMs(opus));
  EXPECT_GE(avisos, 1);
  EXPECT_FALSE(outraThread);

  // Stops at the third call, well before the end of the decoding.
  struct Caso {
    const char* nome;
    std::function<void(const audio::Progresso&)> decodifica;
  };
  const std::vector<Caso> casos = {
      {"duração", [&](const audio::Progresso& p) { audio::duracaoMs(opus, p); }},
      {"pulo até um trecho", [&](const audio::Progresso& p) {
         audio::Cortador cortador(opus, p);
         cortador.trecho(540000, 600000);
       }},
      {"leitura de um trecho", [&](const audio::Progresso& p) {
         audio::Cortador cortador(opus, p);
         audio::Leitor trecho = cortador.trecho(0, 600000);
         leTudo(trecho);
       }},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    int chamadas = 0;
    try {
      caso.decodifica([&] { return ++chamadas < 3; });
      ADD_FAILURE() << "não foi cancelado";
    } catch (const Falha& f) {
      EXPECT_EQ(f.tipo, TipoDeFalha::Cancelado);
      EXPECT_NE(std::string(f.what()).find(opus), std::string::npos) << f.what();
    }
    EXPECT_EQ(chamadas, 3);
  }
}

struct CasoDeRecusa {
  const char* nome;
  const char* arquivo;
  std::function<void(const DirTemp& d, const std::string& arquivo)> cria;
  TipoDeFalha tipo;
  const char* causa;
};
void PrintTo(const CasoDeRecusa& r, std::ostream* os) { *os << r.nome; }

class RecusaArquivo : public testing::TestWithParam<CasoDeRecusa> {};

// Whatever the name says, what is not a readable recording is refused with
// the right kind and a Portuguese cause naming the file, by every entry
// point, and nothing is written.
TEST_P(RecusaArquivo, ComOTipoECausaCertos) {
  const CasoDeRecusa& r = GetParam();
  DirTemp d;
  chmod(d.caminho().c_str(), 0755);
  const std::string arquivo = d / r.arquivo;
  r.cria(d, arquivo);
  const auto antes = conteudo(d.caminho());
  auto confere = [&](const std::string& relato) {
    EXPECT_TRUE(contem(relato, std::string(nomeDoTipo(r.tipo)) + ": ")) << relato;
    EXPECT_TRUE(contem(relato, arquivo)) << relato;
    EXPECT_TRUE(contem(relato, r.causa)) << relato;
  };
  // Root reads anything: the unreadable file is read as nobody.
  std::function<void()> prepara = [] {};
  if (std::string(r.nome) == "sem permissão de leitura") prepara = semPrivilegios;
  confere(emFilho(prepara, [&] { audio::duracaoMs(arquivo); }));
  confere(emFilho(prepara, [&] { audio::Leitor l(arquivo); }));
  confere(emFilho(prepara, [&] { audio::Cortador(arquivo).corta(0, 100, d / "parte.wav"); }));
  confere(emFilho(prepara, [&] { audio::mp3ParaWav(arquivo, d / "convertido.wav"); }));
  EXPECT_EQ(conteudo(d.caminho()), antes);
}

void criaSoquete(const DirTemp&, const std::string& a) {
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un endereco{};
  endereco.sun_family = AF_UNIX;
  std::strncpy(endereco.sun_path, a.c_str(), sizeof endereco.sun_path - 1);
  ASSERT_EQ(bind(s, reinterpret_cast<const sockaddr*>(&endereco), sizeof endereco), 0) << std::strerror(errno);
  close(s);
}

std::string bytesAoAcaso(size_t n) {
  std::string b(n, '\0');
  std::mt19937 g(3);
  for (auto& c : b) c = static_cast<char>(g());
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Casos, RecusaArquivo,
    testing::Values(
        CasoDeRecusa{"lixo", "ruido.wav", [](const DirTemp&, const std::string& a) { teste::escreveArquivo(a, bytesAoAcaso(4096)); },
               TipoDeFalha::ErroDeAudio, "não é uma gravação de áudio reconhecida"},
        CasoDeRecusa{"vazio", "vazio.wav", [](const DirTemp&, const std::string& a) { teste::escreveArquivo(a, ""); },
               TipoDeFalha::ErroDeAudio, "está vazio"},
        CasoDeRecusa{"texto", "lista.mp3",
               [](const DirTemp&, const std::string& a) { teste::escreveArquivo(a, "Lista de compras:\narroz\nfeijão\n"); },
               TipoDeFalha::ErroDeAudio, "não é uma gravação de áudio reconhecida"},
        CasoDeRecusa{"sem permissão de leitura", "privado.wav",
               [](const DirTemp&, const std::string& a) {
                 teste::criaWav(a, 500);
                 chmod(a.c_str(), 0);
               },
               TipoDeFalha::ErroDeArquivo, "permissão negada"},
        CasoDeRecusa{"que não existe", "nada.wav", [](const DirTemp&, const std::string&) {}, TipoDeFalha::ErroDeAudio,
               "o arquivo ou a pasta não existe"},
        CasoDeRecusa{"pasta", "pasta.wav", [](const DirTemp&, const std::string& a) { std::filesystem::create_directory(a); },
               TipoDeFalha::ErroDeArquivo, "é uma pasta"},
        // What may turn up under a recording's name: refused at once, never waited on.
        CasoDeRecusa{"FIFO", "fila.wav", [](const DirTemp&, const std::string& a) { ASSERT_EQ(mkfifo(a.c_str(), 0644), 0); },
               TipoDeFalha::ErroDeArquivo, "não é um arquivo comum"},
        CasoDeRecusa{"soquete", "soquete.wav", criaSoquete, TipoDeFalha::ErroDeArquivo, "não é um arquivo comum"},
        CasoDeRecusa{"dispositivo", "zero.wav",
               [](const DirTemp&, const std::string& a) { ASSERT_EQ(symlink("/dev/zero", a.c_str()), 0); },
               TipoDeFalha::ErroDeArquivo, "não é um arquivo comum"},
        CasoDeRecusa{"cabeçalho de 1 Hz", "um-hz.wav",
               [](const DirTemp&, const std::string& a) {
                 teste::criaWav(a, 3000);
                 std::string b = teste::leArquivo(a);
                 b[24] = 1, b[25] = b[26] = b[27] = 0;  // sample rate
                 b[28] = 2, b[29] = b[30] = b[31] = 0;  // bytes per second
                 teste::escreveArquivo(a, b.substr(0, 100000));
               },
               TipoDeFalha::ErroDeAudio, "1 Hz"},
        CasoDeRecusa{"cabeçalho de 500 kHz", "rapido.wav",
               [](const DirTemp&, const std::string& a) { teste::escreveWav(a, std::vector<short>(5000), 500000); },
               TipoDeFalha::ErroDeAudio, "500000 Hz"},
        // Lists that make a reader open other files or reach the network:
        // refused whatever they point at.
        CasoDeRecusa{"lista HLS", "lista.m4a",
               [](const DirTemp& d, const std::string& a) {
                 teste::criaWav(d / "segredo.wav", 1000);
                 teste::escreveArquivo(a, "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" + d / "segredo.wav" +
                                              "\n#EXTINF:10,\nhttp://127.0.0.1:9/x.aac\n#EXT-X-ENDLIST\n");
               },
               TipoDeFalha::ErroDeAudio, "não é uma gravação de áudio reconhecida"},
        CasoDeRecusa{"lista ffconcat", "juntas.m4a",
               [](const DirTemp& d, const std::string& a) {
                 teste::criaWav(d / "segredo.wav", 1000);
                 teste::escreveArquivo(a, "ffconcat version 1.0\nfile '" + d / "segredo.wav" + "'\n");
               },
               TipoDeFalha::ErroDeAudio, "não é uma gravação de áudio reconhecida"},
        CasoDeRecusa{"M4A sem o fim", "cortado.m4a",
               [](const DirTemp& d, const std::string& a) {
                 criaFonte(d, 16000, 1);
                 teste::executa({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", d / "fonte-16000-1.wav", "-c:a",
                                 "aac", a});
                 std::string b = teste::leArquivo(a);
                 teste::escreveArquivo(a, b.substr(0, b.size() * 2 / 3));
               },
               TipoDeFalha::ErroDeAudio, "está danificado"}),
    [](const auto& info) { return "caso" + std::to_string(info.index); });

struct Corte {
  long long inicioMs, fimMs;
  sf_count_t quadros;
};

// The cut holds exactly the frames [floor(início*taxa/1000), floor(fim*taxa/1000))
// of the source, in the source's own format.
void confereCorte(const std::string& fonte, const Corte& c, const std::string& destino) {
  EXPECT_EQ(audio::Cortador(fonte).corta(c.inicioMs, c.fimMs, destino), destino);
  SF_INFO fi{}, di{};
  SNDFILE* f = sf_open(fonte.c_str(), SFM_READ, &fi);
  SNDFILE* p = sf_open(destino.c_str(), SFM_READ, &di);
  ASSERT_TRUE(f && p);
  EXPECT_EQ(di.frames, c.quadros) << c.inicioMs << "-" << c.fimMs;
  EXPECT_EQ(di.format, fi.format);
  EXPECT_EQ(di.samplerate, fi.samplerate);
  EXPECT_EQ(di.channels, fi.channels);

  // Its first and last frames are the source's at those positions.
  const sf_count_t inicio = c.inicioMs * fi.samplerate / 1000;
  const sf_count_t amostra = std::min<sf_count_t>(c.quadros, 2000);
  std::vector<int> a(static_cast<size_t>(amostra * fi.channels)), b(a.size());
  for (sf_count_t desde : {sf_count_t{0}, c.quadros - amostra}) {
    sf_seek(f, inicio + desde, SEEK_SET);
    sf_seek(p, desde, SEEK_SET);
    ASSERT_EQ(sf_readf_int(f, a.data(), amostra), amostra);
    ASSERT_EQ(sf_readf_int(p, b.data(), amostra), amostra);
    EXPECT_EQ(a, b) << "quadros " << desde << " em diante de " << c.inicioMs << "-" << c.fimMs;
  }
  sf_close(f);
  sf_close(p);
  std::filesystem::remove(destino);
}

TEST(CortaWav, TrechosExatosDeUmaGravacaoLonga) {
  DirTemp d;
  teste::criaWav(d / "aula.wav", 400000);
  for (const Corte& c : {Corte{0, 180000, 2880000}, Corte{180000, 180001, 16},
                         Corte{360000, 399999, 639984}, Corte{399999, 400000, 16},
                         Corte{5000, 5000, 0}})
    confereCorte(d / "aula.wav", c, d / "aula.wav.part");
}

// Formats other than the program's own 16-bit mono: the cut keeps them, and
// the frame positions round down at rates where a millisecond is no whole
// number of frames.
TEST(CortaWav, PreservaOFormato) {
  struct Caso {
    int formato, taxa, canais;
  };
  for (const Caso& caso : {Caso{SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100, 2},
                           Caso{SF_FORMAT_WAV | SF_FORMAT_FLOAT, 22050, 1},
                           Caso{SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 48000, 2},
                           Caso{SF_FORMAT_RF64 | SF_FORMAT_PCM_32, 8000, 1}}) {
    DirTemp d;
    SF_INFO info{};
    info.samplerate = caso.taxa;
    info.channels = caso.canais;
    info.format = caso.formato;
    SNDFILE* f = sf_open((d / "fonte.wav").c_str(), SFM_WRITE, &info);
    ASSERT_TRUE(f) << sf_strerror(nullptr);
    std::vector<double> sinal(static_cast<size_t>(3 * caso.taxa * caso.canais));
    for (size_t i = 0; i < sinal.size(); ++i) sinal[i] = 0.5 * std::sin(0.001 * static_cast<double>(i * i % 100003));
    sf_writef_double(f, sinal.data(), 3 * caso.taxa);
    sf_close(f);

    EXPECT_EQ(audio::duracaoMs(d / "fonte.wav"), 3000);
    // [1 ms, 2003 ms): frames floor(taxa/1000) to floor(2003*taxa/1000).
    const sf_count_t quadros = 2003LL * caso.taxa / 1000 - caso.taxa / 1000;
    confereCorte(d / "fonte.wav", Corte{1, 2003, quadros}, d / "parte.wav");
  }
}

TEST(CortaWav, TrechoInvalidoFalhaEDestinoOcupadoNaoESubstituido) {
  DirTemp d;
  teste::criaWav(d / "aula.wav", 2000);
  for (auto [inicio, fim] : {std::pair{-1LL, 10LL}, std::pair{10LL, 9LL}, std::pair{0LL, 2001LL},
                             std::pair{1990LL, 2500LL}}) {
    EXPECT_THROW(audio::Cortador(d / "aula.wav").corta(inicio, fim, d / "parte.wav"), Falha)
        << inicio << "-" << fim;
  }
  EXPECT_EQ(conteudo(d.caminho()), std::set<std::string>{"aula.wav"});

  // The cutter takes the next free name.
  teste::escreveArquivo(d / "parte.wav", "de outra pessoa");
  EXPECT_EQ(audio::Cortador(d / "aula.wav").corta(0, 1000, d / "parte.wav"), d / "parte (1).wav");
  EXPECT_EQ(teste::leArquivo(d / "parte.wav"), "de outra pessoa");
  EXPECT_EQ(leSom(d / "parte (1).wav").info.frames, 16000);
  EXPECT_EQ(conteudo(d.caminho()), (std::set<std::string>{"aula.wav", "parte.wav", "parte (1).wav"}));
}

}  // namespace

namespace {

// Decoded audio overshoots full scale around sharp edges; those samples
// must clip, not wrap round to the opposite sign, whether an MP3 is
// converted or a compressed recording is cut.
TEST(SinalDecodificado, PicosAcimaDoLimiteSaturamSemInverter) {
  DirTemp d;
  ASSERT_EQ(teste::executa({"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", d / "quadrada.wav",
                            "synth", "2", "square", "440", "vol", "0.999"}),
            0);
  teste::criaMp3(d / "quadrada.wav", d / "quadrada.mp3");
  for (const char* codec : {"libvorbis", "libopus", "aac"})
    ASSERT_EQ(teste::executa({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", d / "quadrada.wav", "-c:a", codec,
                              d / (std::string("quadrada-") + codec + (codec[0] == 'a' ? ".m4a" : ".ogg"))}),
              0);
  std::vector<std::pair<std::string, std::string>> convertidos = {
      {"MP3", audio::mp3ParaWav(d / "quadrada.mp3", d / "mp3.wav")},
      {"Vorbis", audio::Cortador(d / "quadrada-libvorbis.ogg").corta(0, 2000, d / "vorbis.wav")},
      {"Opus", audio::Cortador(d / "quadrada-libopus.ogg").corta(0, 2000, d / "opus.wav")},
      {"AAC", audio::Cortador(d / "quadrada-aac.m4a").corta(0, 2000, d / "aac.wav")}};
  for (const auto& [nome, wav] : convertidos) {
    SomLido som = leSom(wav);
    // A 440 Hz square wave swings from one extreme to the other 880 times a
    // second; a wrapped sample adds two more swings each.
    long saltos = 0;
    for (size_t i = 1; i < som.amostras.size(); ++i)
      if (std::abs(som.amostras[i] - som.amostras[i - 1]) > 1.2f) ++saltos;
    EXPECT_LE(saltos, 2 * 880) << nome;
  }
}

}  // namespace

namespace {

// An .mp3 whose content is another format is converted from what it is:
// the WAV holds exactly what a reader of the source yields.
TEST(ConverteMp3Disfarcado, OutroFormatoComNomeDeMp3ViraWav) {
  DirTemp d;
  const std::string fonte = criaFonte(d, 22050, 1);
  for (const auto& [nome, opcoes] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"wav.mp3", {"-f", "wav"}}, {"ogg.mp3", {"-c:a", "libvorbis", "-f", "ogg"}},
           {"m4a.mp3", {"-c:a", "aac", "-f", "ipod"}}}) {
    SCOPED_TRACE(nome);
    std::vector<std::string> cmd = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", fonte};
    cmd.insert(cmd.end(), opcoes.begin(), opcoes.end());
    cmd.push_back(d / nome);
    ASSERT_EQ(teste::executa(cmd), 0);

    ASSERT_EQ(audio::mp3ParaWav(d / nome, d / "convertido.wav"), d / "convertido.wav");
    audio::Leitor origem(d / nome), convertido(d / "convertido.wav");
    EXPECT_EQ(convertido.taxa(), 22050);
    EXPECT_EQ(convertido.canais(), 1);
    EXPECT_GT(convertido.quadros(), 22050);
    EXPECT_EQ(convertido.quadros(), origem.quadros());
    EXPECT_EQ(leTudo(convertido), leTudo(origem));
    std::filesystem::remove(d / "convertido.wav");
  }
}

const std::string kConversor = std::string(TEST_PROGRAMS_DIR) + "/converte_audio";

// Starts the converter program with stdout into `saida`.
pid_t inicia(const std::vector<std::string>& args, const std::string& saida) {
  std::vector<std::string> todos = {kConversor};
  todos.insert(todos.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : todos) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_addopen(&acoes, STDOUT_FILENO, saida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  int r = posix_spawn(&pid, kConversor.c_str(), &acoes, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acoes);
  if (r != 0) throw std::runtime_error("posix_spawn " + kConversor + ": " + std::strerror(r));
  return pid;
}

int espera(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Whether the process has a file open in `pasta` that has no name yet, or
// `pasta` holds a hidden one.
bool escrevendoEm(pid_t pid, const std::string& pasta) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code ec2;
    std::string alvo = std::filesystem::read_symlink(e.path(), ec2).string();
    if (!ec2 && alvo.rfind(pasta + "/#", 0) == 0) return true;
  }
  for (const auto& e : std::filesystem::directory_iterator(pasta, ec))
    if (e.path().filename().string().rfind(".aula.wav.", 0) == 0) return true;
  return false;
}

class Mp3Longo : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new DirTemp;
    teste::criaMp3Longo(*dir_ / "longo.mp3", 30);
    teste::criaMp3Longo(*dir_ / "minuto.mp3", 1);
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string longo() { return *dir_ / "longo.mp3"; }
  static std::string minuto() { return *dir_ / "minuto.mp3"; }
  static DirTemp* dir_;
};
DirTemp* Mp3Longo::dir_ = nullptr;

struct Interrupcao {
  const char* nome;
  int sinal;
  std::vector<std::string> opcoes;
  bool outroTratador;
};
void PrintTo(const Interrupcao& i, std::ostream* os) { *os << i.nome; }

class ConversaoInterrompida : public Mp3Longo, public testing::WithParamInterface<Interrupcao> {};

// A conversion stopped mid-way leaves the folder as it was: an unnamed file
// goes with the process even on SIGKILL; a hidden one is removed by the
// handler, which still hands the signal to a handler like the console's,
// whether that one came first or was put over the toolkit's.
TEST_P(ConversaoInterrompida, DeixaAPastaComoEstava) {
  const Interrupcao& c = GetParam();
  DirTemp d, fora;
  const auto antes = conteudo(d.caminho());
  std::vector<std::string> args = c.opcoes;
  for (auto& a : args)
    if (a == "MARCA") a = fora / "marca";
  args.push_back(longo());
  args.push_back(d / "aula.wav");
  pid_t pid = inicia(args, fora / "saida.txt");

  bool viu = false;
  for (int i = 0; i < 60000 && !viu; ++i) {
    viu = escrevendoEm(pid, d.caminho());
    if (!viu) usleep(1000);
  }
  kill(pid, c.sinal);
  int status = espera(pid);
  ASSERT_TRUE(viu) << "a conversão não chegou a gravar";
  ASSERT_TRUE(WIFSIGNALED(status)) << "terminou antes do sinal: " << status;
  EXPECT_EQ(WTERMSIG(status), c.sinal);
  EXPECT_EQ(conteudo(d.caminho()), antes);
  EXPECT_EQ(teste::existe(fora / "marca"), c.outroTratador);
}

INSTANTIATE_TEST_SUITE_P(
    Sinais, ConversaoInterrompida,
    testing::Values(Interrupcao{"SIGTERM", SIGTERM, {}, false}, Interrupcao{"SIGKILL", SIGKILL, {}, false},
                    Interrupcao{"SIGINT com nome oculto", SIGINT, {"--sem-tmpfile"}, false},
                    Interrupcao{"SIGTERM com nome oculto e o tratador do console antes", SIGTERM,
                                {"--sem-tmpfile", "--tratador-antes", "MARCA"}, true},
                    Interrupcao{"SIGHUP com nome oculto e o tratador do console depois", SIGHUP,
                                {"--sem-tmpfile", "--tratador-depois", "MARCA"}, true}),
    [](const auto& info) { return "caso" + std::to_string(info.index); });

// exit() in the middle of writing removes the hidden file too.
TEST_F(Mp3Longo, ExitNoMeioNaoDeixaArquivoOculto) {
  DirTemp d, fora;
  int status = espera(inicia({"--sem-tmpfile", "--sai-no-meio", minuto(), d / "aula.wav"}, fora / "saida.txt"));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(conteudo(d.caminho()).empty());
}

// Two programs converting one MP3 to one name at once both succeed, each
// with a WAV of its own.
TEST_F(Mp3Longo, DuasConversoesDoMesmoMp3AoMesmoTempo) {
  for (bool semTmpfile : {false, true}) {
    SCOPED_TRACE(semTmpfile ? "nomes ocultos" : "arquivos sem nome");
    DirTemp d, fora;
    std::vector<std::string> args = {minuto(), d / "aula.wav"};
    if (semTmpfile) args.insert(args.begin(), "--sem-tmpfile");
    pid_t um = inicia(args, fora / "um.txt");
    pid_t outro = inicia(args, fora / "outro.txt");
    EXPECT_EQ(espera(um), 0);
    EXPECT_EQ(espera(outro), 0);
    EXPECT_EQ((std::set<std::string>{teste::leArquivo(fora / "um.txt"), teste::leArquivo(fora / "outro.txt")}),
              (std::set<std::string>{d / "aula.wav\n", d / "aula (1).wav\n"}));
    EXPECT_EQ(conteudo(d.caminho()), (std::set<std::string>{"aula.wav", "aula (1).wav"}));
    EXPECT_EQ(teste::leArquivo(d / "aula.wav"), teste::leArquivo(d / "aula (1).wav"));
    // No length tag: the encoder's delay and padding stay.
    EXPECT_GE(leSom(d / "aula.wav").info.frames, 60 * 44100);
    EXPECT_LE(leSom(d / "aula.wav").info.frames, 60 * 44100 + 1105 + 2 * 1152);
  }
}

// A real full disk: a 1 MB tmpfs (mounting takes root).
TEST_F(Mp3Longo, DiscoCheioFalhaComACausaSemDeixarArquivo) {
  if (geteuid() != 0) GTEST_SKIP() << "montar um tmpfs exige root";
  DirTemp d;
  const std::string cheio = d / "cheio";
  std::filesystem::create_directory(cheio);
  if (mount("tmpfs", cheio.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "não foi possível montar um tmpfs: " << std::strerror(errno);
  struct Desmonta {
    std::string pasta;
    ~Desmonta() { umount2(pasta.c_str(), MNT_DETACH); }
  } desmonta{cheio};
  teste::criaWav(d / "longa.wav", 60000, 44100, 2);

  for (bool semTmpfile : {false, true}) {
    SCOPED_TRACE(semTmpfile ? "nomes ocultos" : "arquivos sem nome");
    ComoSemTmpfile modo(semTmpfile);
    for (const auto& grava : std::vector<std::function<void()>>{
             [&] { audio::mp3ParaWav(minuto(), cheio + "/aula.wav"); },
             [&] { audio::Cortador(d / "longa.wav").corta(0, 50000, cheio + "/aula.wav.part"); }}) {
      try {
        grava();
        ADD_FAILURE() << "gravou num disco cheio";
      } catch (const Falha& f) {
        EXPECT_EQ(f.tipo, TipoDeFalha::ErroDeArquivo);
        EXPECT_TRUE(contem(f.what(), "não há espaço livre no disco")) << f.what();
        EXPECT_TRUE(contem(f.what(), cheio + "/aula.wav")) << f.what();
      }
      EXPECT_TRUE(conteudo(cheio).empty());
    }
  }
}

}  // namespace
