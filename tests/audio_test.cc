// The audio toolkit against real files: speech from espeak-ng, MP3 from
// lame, Ogg from sox, WAV files of exact length.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <vector>

#include "audio/audio.h"
#include "support/fixtures.h"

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

struct Som {
  SF_INFO info{};
  std::vector<float> amostras;  // interleaved
};

Som leSom(const std::string& caminho) {
  Som s;
  SNDFILE* f = sf_open(caminho.c_str(), SFM_READ, &s.info);
  if (!f) throw std::runtime_error("leSom " + caminho + ": " + sf_strerror(nullptr));
  s.amostras.resize(static_cast<size_t>(s.info.frames * s.info.channels));
  sf_count_t n = sf_readf_float(f, s.amostras.data(), s.info.frames);
  sf_close(f);
  if (n != s.info.frames) throw std::runtime_error("leSom " + caminho + ": leitura curta");
  return s;
}

// Runs `acao` in a child process and returns its exit status: 0 when it threw
// a Falha of kind "ErroDeAudio", 1 when it did not throw, 2 for anything else.
// `prepara` runs in the child first (dropping privileges, setting limits).
int emFilho(const std::function<void()>& prepara, const std::function<void()>& acao) {
  pid_t pid = fork();
  if (pid == 0) {
    int codigo = 2;
    try {
      prepara();
      acao();
      codigo = 1;
    } catch (const Falha& f) {
      codigo = f.tipo == "ErroDeAudio" ? 0 : 2;
    } catch (...) {
    }
    _exit(codigo);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// Speech at a given rate and channel count, as WAV and as lame's MP3.
void criaFalaMp3(const DirTemp& d, int taxa, int canais, const std::string& mp3,
                 const std::string& wavFonte) {
  teste::criaFala(d / "espeak.wav", kFala);
  ASSERT_EQ(teste::executa({"sox", d / "espeak.wav", "-r", std::to_string(taxa), "-c",
                            std::to_string(canais), wavFonte}),
            0);
  teste::criaMp3(wavFonte, mp3);
}

struct Formato {
  int taxa;
  int canais;
};
void PrintTo(const Formato& f, std::ostream* os) { *os << f.taxa << " Hz, " << f.canais << " canais"; }

class ConverteMp3 : public testing::TestWithParam<Formato> {};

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

  Som fonte = leSom(d / "fonte.wav");
  Som wav = leSom(d / "aula.wav");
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
                         testing::Values(Formato{22050, 1}, Formato{8000, 1}, Formato{16000, 2},
                                         Formato{44100, 2}, Formato{48000, 1}));

struct Estrago {
  const char* nome;
  std::function<void(const std::string& mp3)> estraga;
};
void PrintTo(const Estrago& e, std::ostream* os) { *os << "MP3 " << e.nome; }

class Mp3Estragado : public testing::TestWithParam<Estrago> {};

// Every broken input fails with the file's name in the message, and leaves
// neither a WAV nor a temporary file behind.
TEST_P(Mp3Estragado, FalhaSemDeixarArquivo) {
  DirTemp d;
  criaFalaMp3(d, 22050, 1, d / "aula.mp3", d / "fonte.wav");
  GetParam().estraga(d / "aula.mp3");
  auto antes = conteudo(d.caminho());

  try {
    audio::mp3ParaWav(d / "aula.mp3", d / "aula.wav");
    FAIL() << "converteu um MP3 " << GetParam().nome;
  } catch (const Falha& f) {
    EXPECT_EQ(f.tipo, "ErroDeAudio");
    EXPECT_NE(std::string(f.what()).find(d / "aula.mp3"), std::string::npos) << f.what();
  }
  EXPECT_EQ(conteudo(d.caminho()), antes);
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

TEST(ConverteMp3Destino, NaoSubstituiArquivoQueJaExiste) {
  DirTemp d;
  criaFalaMp3(d, 22050, 1, d / "aula.mp3", d / "fonte.wav");
  teste::escreveArquivo(d / "aula.wav", "meu arquivo");
  auto antes = conteudo(d.caminho());
  EXPECT_THROW(audio::mp3ParaWav(d / "aula.mp3", d / "aula.wav"), Falha);
  EXPECT_EQ(teste::leArquivo(d / "aula.wav"), "meu arquivo");
  EXPECT_EQ(conteudo(d.caminho()), antes);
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

  EXPECT_EQ(emFilho(semPrivilegios,
                    [&] { audio::mp3ParaWav(pasta + "/aula.mp3", pasta + "/aula.wav"); }),
            0);
  EXPECT_EQ(conteudo(pasta), std::set<std::string>{"aula.mp3"});
}

// A disk that fills up mid-way, as a file size limit: the writes fail after
// the first bytes.
TEST(ConverteMp3Destino, DiscoCheioFalhaSemDeixarArquivo) {
  DirTemp d;
  criaFalaMp3(d, 22050, 1, d / "aula.mp3", d / "fonte.wav");
  auto antes = conteudo(d.caminho());
  auto limita = [] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limite{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &limite);
  };
  EXPECT_EQ(emFilho(limita, [&] { audio::mp3ParaWav(d / "aula.mp3", d / "aula.wav"); }), 0);
  EXPECT_EQ(conteudo(d.caminho()), antes);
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

// What counts is the content, never the name.
TEST(DuracaoWav, SoAceitaWav) {
  DirTemp d;
  ASSERT_EQ(teste::executa({"sox", "-n", "-r", "16000", d / "gravacao.ogg", "synth", "2", "sine",
                            "440"}),
            0);
  ASSERT_EQ(teste::executa({"sox", "-n", "-r", "16000", d / "gravacao.flac", "synth", "2",
                            "sine", "440"}),
            0);
  std::string ruido(4096, '\0');
  std::mt19937 g(3);
  for (auto& c : ruido) c = static_cast<char>(g());
  teste::escreveArquivo(d / "ruido.wav", ruido);
  teste::escreveArquivo(d / "vazio.wav", "");
  for (const char* nome : {"gravacao.ogg", "gravacao.flac", "ruido.wav", "vazio.wav", "nada.wav"}) {
    try {
      audio::duracaoMs(d / nome);
      ADD_FAILURE() << nome << " foi aceito como WAV";
    } catch (const Falha& f) {
      EXPECT_EQ(f.tipo, "ErroDeAudio") << nome;
      EXPECT_NE(std::string(f.what()).find(d / nome), std::string::npos) << f.what();
    }
    EXPECT_THROW(audio::cortaWav(d / nome, 0, 1000, d / "parte.wav"), Falha) << nome;
  }
  EXPECT_FALSE(std::filesystem::exists(d / "parte.wav"));

  teste::criaWav(d / "wav.ogg", 1500);
  EXPECT_EQ(audio::duracaoMs(d / "wav.ogg"), 1500);
}

struct Corte {
  long long inicioMs, fimMs;
  sf_count_t quadros;
};

// The cut holds exactly the frames [floor(início*taxa/1000), floor(fim*taxa/1000))
// of the source, in the source's own format.
void confereCorte(const std::string& fonte, const Corte& c, const std::string& destino) {
  audio::cortaWav(fonte, c.inicioMs, c.fimMs, destino);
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

TEST(CortaWav, TrechoInvalidoOuDestinoOcupadoFalha) {
  DirTemp d;
  teste::criaWav(d / "aula.wav", 2000);
  for (auto [inicio, fim] : {std::pair{-1LL, 10LL}, std::pair{10LL, 9LL}, std::pair{0LL, 2001LL},
                             std::pair{1990LL, 2500LL}}) {
    EXPECT_THROW(audio::cortaWav(d / "aula.wav", inicio, fim, d / "parte.wav"), Falha)
        << inicio << "-" << fim;
  }
  EXPECT_EQ(conteudo(d.caminho()), std::set<std::string>{"aula.wav"});

  teste::escreveArquivo(d / "parte.wav", "de outra pessoa");
  EXPECT_THROW(audio::cortaWav(d / "aula.wav", 0, 1000, d / "parte.wav"), Falha);
  EXPECT_EQ(teste::leArquivo(d / "parte.wav"), "de outra pessoa");
  EXPECT_EQ(conteudo(d.caminho()), (std::set<std::string>{"aula.wav", "parte.wav"}));
}

}  // namespace

namespace {

// Decoded MP3 audio overshoots full scale around sharp edges; those samples
// must clip, not wrap round to the opposite sign.
TEST(ConverteMp3Sinal, PicosAcimaDoLimiteSaturamSemInverter) {
  DirTemp d;
  ASSERT_EQ(teste::executa({"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", d / "quadrada.wav",
                            "synth", "2", "square", "440", "vol", "0.999"}),
            0);
  teste::criaMp3(d / "quadrada.wav", d / "quadrada.mp3");
  audio::mp3ParaWav(d / "quadrada.mp3", d / "quadrada-convertida.wav");

  Som wav = leSom(d / "quadrada-convertida.wav");
  // A 440 Hz square wave swings from one extreme to the other 880 times a
  // second; a wrapped sample adds two more swings each.
  long saltos = 0;
  for (size_t i = 1; i < wav.amostras.size(); ++i)
    if (std::abs(wav.amostras[i] - wav.amostras[i - 1]) > 1.2f) ++saltos;
  EXPECT_LE(saltos, 2 * 880);
}

}  // namespace
