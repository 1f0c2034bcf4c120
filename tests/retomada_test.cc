// Picking a long conversion up where it stopped, with the real audio
// toolkit, the real client and a local stand-in for the service.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "converter/transcricao.h"
#include "estado/resumo.h"
#include "support/ambiente.h"
#include "support/console_gravado.h"
#include "support/fixtures.h"
#include "support/registros.h"
#include "support/servidor_fala.h"

namespace {

using teste::RespostaFala;
using pedido::Pedido;
using transcricao::transcreve;

constexpr long long kDuracaoMs = 800000;  // five parts: four of 3 minutes and one of 79999 ms
constexpr long long kQuadrosPorParte = 180000 * 16;

// A tone that glides and a little noise, so no two stretches sound alike and
// every piece gets a text of its own; louder part by part (4000, 5000, ...),
// so a stand-in can tell which part a piece is from.
void criaGravacao(const std::string& caminho) {
  teste::EscritorDeWav wav(caminho);
  std::vector<short> bloco(16000);
  unsigned semente = 7;
  double fase = 0;
  for (long long s = 0; s < kDuracaoMs / 1000; ++s) {
    for (std::size_t i = 0; i < bloco.size(); ++i) {
      fase += 2 * M_PI * (200.0 + static_cast<double>(s % 97) * 7.0) / 16000.0;
      semente = semente * 1103515245u + 12345u;
      const double amplitude = 4000.0 + 1000.0 * static_cast<double>(s / 180);
      bloco[i] = static_cast<short>(amplitude * std::sin(fase) + static_cast<int>((semente >> 16) % 200) - 100);
    }
    wav.escreve(bloco);
  }
  wav.fecha();
}

// The text of a piece depends only on its audio, as a real service's would.
RespostaFala textoDoAudio(const teste::PedidoFala& p) {
  return RespostaFala::texto("trecho-" + estado::resumo(std::string(
                                             reinterpret_cast<const char*>(p.amostras.data()),
                                             p.amostras.size() * sizeof(short))));
}

class Retomada : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gravacao_ = new teste::DirTemp;
    criaGravacao(*gravacao_ / "aula.wav");
    // What one uninterrupted run writes.
    teste::DirTemp dir, estado;
    teste::ComVariavel xdg("XDG_STATE_HOME", estado.caminho());
    teste::ServidorFala servidor;
    servidor.defineResposta(textoDoAudio);
    teste::ComConsoleGravado console;
    std::filesystem::copy_file(*gravacao_ / "aula.wav", dir / "aula.wav");
    Pedido p = pedido(dir, "pt-BR");
    transcreve(cliente(servidor), p);
    inteiro_ = new std::string(teste::leArquivo(p.novoCaminho));
    ASSERT_GT(inteiro_->size(), 200u);
  }
  static void TearDownTestSuite() {
    delete gravacao_;
    delete inteiro_;
  }

  static reconhecimento::Cliente cliente(const teste::ServidorFala& s) {
    reconhecimento::Configuracao c;
    c.url = s.url();
    c.chave = s.chave();
    return reconhecimento::Cliente(c);
  }
  static Pedido pedido(const teste::DirTemp& dir, const std::string& idioma) {
    Pedido p;
    p.nome = p.origem = p.audio = p.leitura = dir / "aula.wav";
    p.idioma = idioma;
    p.novoCaminho = dir / "aula.txt";
    return p;
  }

  void SetUp() override { std::filesystem::copy_file(*gravacao_ / "aula.wav", dir / "aula.wav"); }

  // A first run whose part 3 fails for good.
  void primeiraExecucaoFalhaNaParte3() {
    teste::ServidorFala servidor;
    servidor.defineResposta([&](const teste::PedidoFala& p) {
      if ((teste::picoInicial(p.amostras) - 3500) / 1000 >= 2)
        return RespostaFala::erro(400, "INVALID_ARGUMENT", "Falha de teste na parte 3.");
      return textoDoAudio(p);
    });
    teste::ComConsoleGravado console;
    transcreve(cliente(servidor), pedido(dir, "pt-BR"));
    auto f = console.console.falas();
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f.back(), "Para continuar de onde parou, converta o mesmo arquivo de novo.");
    EXPECT_NE(std::find(f.begin(), f.end(), "Ocorreu um erro ao tentar converter a parte 3"), f.end());
  }

  struct Segunda {
    std::vector<std::string> falas;
    long long quadrosEnviados = 0;
  };
  // A second run answering the question (if it comes) with `teclas`.
  Segunda segundaExecucao(std::deque<std::string> teclas, const std::string& idioma = "pt-BR") {
    teste::ServidorFala servidor;
    servidor.defineResposta(textoDoAudio);
    teste::ComConsoleGravado console;
    console.console.teclas = std::move(teclas);
    transcreve(cliente(servidor), pedido(dir, idioma));
    Segunda s;
    s.falas = console.console.falas();
    for (const auto& p : servidor.pedidos()) s.quadrosEnviados += p.quadros;
    EXPECT_TRUE(console.console.teclas.empty());
    return s;
  }

  // Changes the record of the stopped conversion, as a fault or a hand would.
 public:
  void mudaRegistro(const std::string& sql, const std::vector<std::string>& valores = {}) const {
    teste::nosRegistros(estado.caminho(), "UPDATE progresso SET " + sql, valores);
    ASSERT_EQ(teste::nosRegistros(estado.caminho(), "SELECT count(*) FROM progresso").at(0), "1");
  }

 protected:

  static bool pergunta(const std::vector<std::string>& falas) {
    return std::any_of(falas.begin(), falas.end(), [](const std::string& f) {
      return f.rfind("A conversão anterior deste arquivo parou", 0) == 0;
    });
  }

  static teste::DirTemp* gravacao_;
  static std::string* inteiro_;

 public:
  teste::DirTemp estado;
  teste::ComVariavel xdg{"XDG_STATE_HOME", estado.caminho()};
  teste::DirTemp dir;
};
teste::DirTemp* Retomada::gravacao_ = nullptr;
std::string* Retomada::inteiro_ = nullptr;

TEST_F(Retomada, ContinuaDaParte3ETerminaComoUmaExecucaoSemInterrupcao) {
  primeiraExecucaoFalhaNaParte3();
  // A run killed while appending part 3 leaves part of it behind, as its
  // record says it was about to write; it goes.
  std::string texto = teste::leArquivo(dir / "aula.txt");
  mudaRegistro("texto_pendente = ?", {" trecho-pela-metade e o resto"});
  teste::escreveArquivo(dir / "aula.txt", texto + " trecho-pela-metade");

  Segunda s = segundaExecucao({"x", "s"});
  EXPECT_EQ(s.falas[1], "A conversão anterior deste arquivo parou depois da parte 2. Deseja continuar de onde parou?");
  EXPECT_EQ(s.falas[2], "Opção inválida.");
  EXPECT_EQ(s.falas[3], s.falas[1]);
  EXPECT_EQ(s.falas[4], "Continuando da parte 3");
  EXPECT_EQ(s.falas[5], "Convertendo a parte 3");
  EXPECT_EQ(std::count(s.falas.begin(), s.falas.end(), "Convertendo a parte 1"), 0);
  EXPECT_EQ(s.quadrosEnviados, (kDuracaoMs - 1) * 16 - 2 * kQuadrosPorParte);  // parts 3 to 5 only
  EXPECT_EQ(teste::leArquivo(dir / "aula.txt"), *inteiro_);
  // Done: the record is gone, so the next conversion asks nothing.
  EXPECT_FALSE(pergunta(segundaExecucao({}).falas));
}

TEST_F(Retomada, NaoRecomecaDoZero) {
  primeiraExecucaoFalhaNaParte3();
  Segunda s = segundaExecucao({"n"});
  EXPECT_TRUE(pergunta(s.falas));
  EXPECT_NE(std::find(s.falas.begin(), s.falas.end(), "Convertendo a parte 1"), s.falas.end());
  EXPECT_EQ(s.quadrosEnviados, (kDuracaoMs - 1) * 16);
  EXPECT_EQ(teste::leArquivo(dir / "aula.txt"), *inteiro_);
}

TEST_F(Retomada, EscDesisteEGuardaORegistro) {
  primeiraExecucaoFalhaNaParte3();
  std::string antes = teste::leArquivo(dir / "aula.txt");
  Segunda s = segundaExecucao({"\x1b"});
  EXPECT_EQ(s.falas.back(), "Conversão cancelada.");
  EXPECT_EQ(s.quadrosEnviados, 0);
  EXPECT_EQ(teste::leArquivo(dir / "aula.txt"), antes);
  EXPECT_TRUE(pergunta(segundaExecucao({"s"}).falas));
}

// Anything that no longer matches means no question, and a conversion as if
// there had been no earlier run.
TEST_F(Retomada, NadaQueNaoConfiraFazAPergunta) {
  struct Caso {
    const char* nome;
    std::function<void(Retomada&)> muda;
    std::string idioma = "pt-BR";
    std::string texto = "aula.txt";  // where the conversion goes
    bool log = false;                // a line in the error log says the record was discarded
  };
  const std::vector<Caso> casos = {
      {"gravação tocada", [](Retomada& r) {
         struct stat st{};
         stat((r.dir / "aula.wav").c_str(), &st);
         struct utimbuf t{st.st_atime, st.st_mtime - 100};
         utime((r.dir / "aula.wav").c_str(), &t);
       }},
      {"outro idioma", [](Retomada&) {}, "en-US"},
      // An edit makes the file the user's: it stays, and the text takes the next name.
      {"texto editado", [](Retomada& r) {
         std::string t = teste::leArquivo(r.dir / "aula.txt");
         t[t.size() / 2] = t[t.size() / 2] == 'x' ? 'y' : 'x';
         teste::escreveArquivo(r.dir / "aula.txt", t);
       }, "pt-BR", "aula (1).txt"},
      {"caminho relativo", [](Retomada& r) { r.mudaRegistro("gravacao = ?", {"aula.wav"}); }, "pt-BR", "aula.txt", true},
      // Five parts: a record of part 7 does not fit this recording.
      {"parte 7 de 5", [](Retomada& r) { r.mudaRegistro("parte = 7"); }, "pt-BR", "aula.txt", true},
      {"tamanho negativo", [](Retomada& r) { r.mudaRegistro("texto_tamanho = -5"); }, "pt-BR", "aula.txt", true},
      {"idioma que não é idioma", [](Retomada& r) { r.mudaRegistro("idioma = 'pt BR;'"); }, "pt-BR", "aula.txt", true},
      // Killed while writing part 1: the file is a beginning of the bytes the
      // record had pending, so it is still ours to write over.
      {"morto escrevendo a parte 1", [](Retomada& r) {
         r.mudaRegistro("parte = 0, texto_tamanho = 0, texto_resumo = '" + estado::Resumo().hex() +
                            "', texto_pendente = ?",
                        {" trecho-primeiro e o resto"});
         teste::escreveArquivo(r.dir / "aula.txt", " trecho-prim");
       }},
      {"resumo que não é resumo", [](Retomada& r) { r.mudaRegistro("texto_resumo = 'zz' || texto_resumo"); }, "pt-BR", "aula.txt", true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    std::filesystem::remove(dir / "aula.txt");
    std::filesystem::remove(dir / "aula (1).txt");
    primeiraExecucaoFalhaNaParte3();
    c.muda(*this);
    testing::internal::CaptureStderr();
    Segunda s = segundaExecucao({}, c.idioma);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(pergunta(s.falas));
    EXPECT_EQ(s.falas.back(), dir / c.texto);
    EXPECT_EQ(teste::leArquivo(dir / c.texto), *inteiro_);
    EXPECT_EQ(s.quadrosEnviados, (kDuracaoMs - 1) * 16);
    EXPECT_EQ(log.find("RegistroDanificado") != std::string::npos, c.log) << log;
  }
}

// A conversion the older version stopped, known from its progress file and
// its list of transcripts, is still offered to go on after the first start
// of this one, and ends as an uninterrupted run.
TEST_F(Retomada, ConversaoParadaPelaVersaoAnteriorAindaContinua) {
  primeiraExecucaoFalhaNaParte3();
  auto valor = [&](const std::string& coluna) {
    return teste::nosRegistros(estado.caminho(), "SELECT " + coluna + " FROM progresso").at(0);
  };
  const std::string texto = valor("texto"), gravacao = valor("gravacao");
  // The older version knew the recording by its size and a digest of its
  // size, first and last megabyte.
  const std::string bytes = teste::leArquivo(gravacao);
  const std::size_t mega = 1 << 20;
  ASSERT_GT(bytes.size(), 2 * mega);
  estado::Resumo antigo;
  const std::string tamanho = std::to_string(bytes.size());
  antigo.acrescenta(tamanho.data(), tamanho.size());
  antigo.acrescenta(bytes.data(), mega);
  antigo.acrescenta(bytes.data() + bytes.size() - mega, mega);
  struct stat g{}, t{};
  ASSERT_EQ(stat(gravacao.c_str(), &g), 0);
  ASSERT_EQ(stat(texto.c_str(), &t), 0);
  const std::string pasta = estado / "falatexo", registro = pasta + "/" + estado::resumo(texto) + ".progresso";
  teste::escreveArquivo(registro, "versao=1\ngravacao=" + gravacao + "\ngravacao_tamanho=" + tamanho +
                                      "\ngravacao_mtime_ns=" +
                                      std::to_string(g.st_mtim.tv_sec * 1000000000LL + g.st_mtim.tv_nsec) +
                                      "\ngravacao_resumo=" + antigo.hex() + "\nidioma=pt-BR\ntexto=" + texto +
                                      "\ntexto_tamanho=" + valor("texto_tamanho") + "\ntexto_resumo=" +
                                      valor("texto_resumo") + "\nparte=2\n");
  teste::escreveArquivo(pasta + "/transcritos", std::to_string(t.st_dev) + " " + std::to_string(t.st_ino) + " " +
                                                    std::to_string(t.st_size) + " " +
                                                    estado::resumo(teste::leArquivo(texto)) + " " + texto + "\n");
  for (const char* fim : {"", "-wal", "-shm"}) std::filesystem::remove(teste::baseDosRegistros(estado.caminho()) + fim);

  Segunda s = segundaExecucao({"s"});
  ASSERT_GE(s.falas.size(), 3u);
  EXPECT_EQ(s.falas[1], "A conversão anterior deste arquivo parou depois da parte 2. Deseja continuar de onde parou?");
  EXPECT_EQ(s.falas[2], "Continuando da parte 3");
  EXPECT_EQ(s.quadrosEnviados, (kDuracaoMs - 1) * 16 - 2 * kQuadrosPorParte);  // parts 3 to 5 only
  EXPECT_EQ(teste::leArquivo(dir / "aula.txt"), *inteiro_);
  EXPECT_TRUE(teste::existe(registro + ".antigo"));
  EXPECT_TRUE(teste::existe(pasta + "/transcritos.antigo"));
}

// Notes added after a stopped transcript make it the student's: whatever the
// answer would have been, and for another recording of the same name, the
// notes stay and the text goes to the next free name, with no question.
TEST_F(Retomada, NotasDepoisDoTextoParadoFicamEOTextoVaiAoProximoNome) {
  struct Caso {
    const char* nome;
    std::string tecla;
    bool outraGravacao = false;
  };
  for (const Caso& c : std::vector<Caso>{{"s", "s"}, {"n", "n"}, {"outra gravação", "", true}}) {
    SCOPED_TRACE(c.nome);
    for (const char* nome : {"aula.txt", "aula (1).txt", "aula.wav"}) std::filesystem::remove(dir / nome);
    std::filesystem::copy_file(*gravacao_ / "aula.wav", dir / "aula.wav");
    primeiraExecucaoFalhaNaParte3();
    const std::string comNotas = teste::leArquivo(dir / "aula.txt") + "\n\nNotas: rever o capítulo 3.\n";
    teste::escreveArquivo(dir / "aula.txt", comNotas);
    if (c.outraGravacao) teste::criaWav(dir / "aula.wav", 200000);

    teste::ServidorFala servidor;
    servidor.defineResposta(textoDoAudio);
    teste::ComConsoleGravado console;
    if (!c.tecla.empty()) console.console.teclas = {c.tecla};
    transcreve(cliente(servidor), pedido(dir, "pt-BR"));
    auto f = console.console.falas();
    EXPECT_FALSE(pergunta(f));
    EXPECT_EQ(console.console.teclas.size(), c.tecla.empty() ? 0u : 1u);  // nobody asked
    EXPECT_EQ(teste::leArquivo(dir / "aula.txt"), comNotas);
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f.back(), dir / "aula (1).txt");
    if (!c.outraGravacao) {
      EXPECT_EQ(teste::leArquivo(dir / "aula (1).txt"), *inteiro_);
    } else {
      EXPECT_FALSE(teste::leArquivo(dir / "aula (1).txt").empty());
    }
  }
}

}  // namespace
