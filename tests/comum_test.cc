// The shared aids every room leans on: failure kinds' names and words,
// trimming, the sentence that says which file could not be used, and the
// listing of a folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "comum/arquivos.h"
#include "comum/erro_sistema.h"
#include "comum/falha.h"
#include "comum/texto.h"
#include "support/fixtures.h"

namespace {

using comum::Falha;
using comum::TipoDeFalha;

// The log keeps each kind's code name and the user hears its words: each
// kind has its own of both, and no two kinds share either.
TEST(Comum, CadaTipoDeFalhaTemOSeuNomeESuasPalavras) {
  struct Caso {
    TipoDeFalha tipo;
    const char* nome;
    const char* palavras;
  };
  const Caso casos[] = {
      {TipoDeFalha::Cancelado, "Cancelado", "cancelado pelo usuário"},
      {TipoDeFalha::ChaveAusente, "ChaveAusente", "falta a chave do serviço"},
      {TipoDeFalha::ErroDeArquivo, "ErroDeArquivo", "falha ao ler ou gravar um arquivo"},
      {TipoDeFalha::ErroDeAudio, "ErroDeAudio", "falha no áudio"},
      {TipoDeFalha::ErroDeCodificacao, "ErroDeCodificacao", "falha na codificação do texto"},
      {TipoDeFalha::ErroDeConexao, "ErroDeConexao", "falha de rede"},
      {TipoDeFalha::ErroDoServico, "ErroDoServico", "falha do serviço"},
      {TipoDeFalha::ErroDoTerminal, "ErroDoTerminal", "falha no terminal"},
      {TipoDeFalha::NadaReconhecido, "NadaReconhecido", "nenhuma fala reconhecida"},
      {TipoDeFalha::NomeTomado, "NomeTomado", "o nome já é de outro arquivo"},
      {TipoDeFalha::RegistroDanificado, "RegistroDanificado", "registro de progresso danificado"},
      {TipoDeFalha::RespostaInvalida, "RespostaInvalida", "resposta do serviço ilegível"},
      {TipoDeFalha::TempoEsgotado, "TempoEsgotado", "tempo esgotado"},
  };
  std::set<int> vistos;
  std::set<std::string> palavras;
  for (const Caso& c : casos) {
    EXPECT_STREQ(comum::nomeDoTipo(c.tipo), c.nome);
    EXPECT_EQ(comum::tipoDaFalha(Falha(c.tipo, "mensagem")), c.nome);
    EXPECT_STREQ(comum::palavrasDoTipo(c.tipo), c.palavras);
    EXPECT_EQ(comum::falhaEmPalavras(Falha(c.tipo, "mensagem")), c.palavras);
    vistos.insert(static_cast<int>(c.tipo));
    palavras.insert(c.palavras);
  }
  // Every enumerator, from the first to the last, is in the table.
  EXPECT_EQ(vistos.size(), static_cast<std::size_t>(TipoDeFalha::TempoEsgotado) + 1);
  EXPECT_EQ(*vistos.begin(), 0);
  EXPECT_EQ(palavras.size(), vistos.size());
}

struct Derivada : Falha {
  using Falha::Falha;
};

TEST(Comum, TipoDeQualquerFalha) {
  EXPECT_EQ(comum::tipoDaFalha(Derivada(TipoDeFalha::ErroDoServico, "m")), "ErroDoServico");
  EXPECT_EQ(comum::tipoDaFalha(std::bad_alloc()), "std::bad_alloc");
  EXPECT_EQ(comum::tipoDaFalha(std::runtime_error("m")), "std::runtime_error");
  // The user hears words, never a type's name.
  EXPECT_EQ(comum::falhaEmPalavras(Derivada(TipoDeFalha::ErroDoServico, "m")), "falha do serviço");
  EXPECT_EQ(comum::falhaEmPalavras(std::bad_alloc()), "falta de memória");
  EXPECT_EQ(comum::falhaEmPalavras(std::runtime_error("m")), "falha inesperada no programa");
}

TEST(Comum, AparaSoOsBrancosPedidos) {
  struct Caso {
    const char* texto;
    const char* brancos;
    const char* esperado;
  };
  const Caso casos[] = {
      {"  valor\t\r", " \t\r", "valor"},
      {"valor", " \t\r", "valor"},
      {"  meio  termo ", " \t\r", "meio  termo"},
      {"", " \t\r", ""},
      {" \t\r ", " \t\r", ""},
      {"valor\n", " \t\r", "valor\n"},
      {"\n valor \r\n", " \t\r\n", "valor"},
      {"\n\n", " \t\r\n", ""},
      {"\xC2\xA0x\xC2\xA0", " \t\r\n", "\xC2\xA0x\xC2\xA0"},
      {"x", " \t\r", "x"},
  };
  for (const Caso& c : casos)
    EXPECT_EQ(comum::apara(c.texto, c.brancos), c.esperado) << '"' << c.texto << "\" sem \"" << c.brancos << '"';
}

TEST(Comum, NaoFoiPossivelDizAcaoArquivoECausa) {
  EXPECT_EQ(comum::naoFoiPossivel("ler", "/pasta/aula.wav", EACCES),
            "Não foi possível ler /pasta/aula.wav: permissão negada.");
  EXPECT_EQ(comum::naoFoiPossivel("gravar", "a.wav", "nenhum nome livre"),
            "Não foi possível gravar a.wav: nenhum nome livre.");
  const Falha f = comum::erroDeArquivo("criar a pasta", "/x", ENOSPC);
  EXPECT_EQ(f.tipo, TipoDeFalha::ErroDeArquivo);
  EXPECT_STREQ(f.what(), "Não foi possível criar a pasta /x: não há espaço livre no disco.");
}

// Open descriptors of this process: a folder left open shows as one more.
int descritoresAbertos() {
  int n = 0;
  comum::paraCadaEntrada("/proc/self/fd", [&](const std::string&) { ++n; });
  return n;
}

// Every entry but "." and "..", hidden ones and folders included; a folder
// that is not there is told apart from an empty one; and a caller that
// throws partway leaves no folder open behind it.
TEST(Comum, ListaAPastaEFechaMesmoComExcecao) {
  teste::DirTemp dir;
  for (const char* nome : {"a.wav", ".oculto", "b c.txt"}) std::ofstream(dir / nome) << "x";
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0700), 0);
  std::multiset<std::string> nomes;
  ASSERT_TRUE(comum::paraCadaEntrada(dir.caminho(), [&](const std::string& n) { nomes.insert(n); }));
  EXPECT_EQ(nomes, (std::multiset<std::string>{".oculto", "a.wav", "b c.txt", "sub"}));

  bool chamado = false;
  EXPECT_FALSE(comum::paraCadaEntrada(dir / "nao-existe", [&](const std::string&) { chamado = true; }));
  EXPECT_FALSE(chamado);

  const int antes = descritoresAbertos();
  for (int i = 0; i < 3; ++i) {
    EXPECT_THROW(comum::paraCadaEntrada(dir.caminho(), [](const std::string&) { throw std::runtime_error("x"); }),
                 std::runtime_error);
  }
  EXPECT_EQ(descritoresAbertos(), antes);
}

}  // namespace
