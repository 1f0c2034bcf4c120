// The shared aids every room leans on: failure kinds' names, trimming and
// the sentence that says which file could not be used.
#include <gtest/gtest.h>

#include <cerrno>
#include <new>
#include <set>
#include <string>
#include <utility>

#include "comum/erro_sistema.h"
#include "comum/falha.h"
#include "comum/texto.h"

namespace {

using comum::Falha;
using comum::TipoDeFalha;

// The names are heard by the user and written to the log: each kind keeps
// its own, and no two kinds share one.
TEST(Comum, CadaTipoDeFalhaTemOSeuNome) {
  const std::pair<TipoDeFalha, const char*> casos[] = {
      {TipoDeFalha::Cancelado, "Cancelado"},
      {TipoDeFalha::ChaveAusente, "ChaveAusente"},
      {TipoDeFalha::ErroDeArquivo, "ErroDeArquivo"},
      {TipoDeFalha::ErroDeAudio, "ErroDeAudio"},
      {TipoDeFalha::ErroDeCodificacao, "ErroDeCodificacao"},
      {TipoDeFalha::ErroDeConexao, "ErroDeConexao"},
      {TipoDeFalha::ErroDoServico, "ErroDoServico"},
      {TipoDeFalha::ErroDoTerminal, "ErroDoTerminal"},
      {TipoDeFalha::NadaReconhecido, "NadaReconhecido"},
      {TipoDeFalha::NomeTomado, "NomeTomado"},
      {TipoDeFalha::RegistroDanificado, "RegistroDanificado"},
      {TipoDeFalha::RespostaInvalida, "RespostaInvalida"},
      {TipoDeFalha::TempoEsgotado, "TempoEsgotado"},
  };
  std::set<int> vistos;
  for (auto [tipo, nome] : casos) {
    EXPECT_STREQ(comum::nomeDoTipo(tipo), nome);
    EXPECT_EQ(comum::tipoDaFalha(Falha(tipo, "mensagem")), nome);
    vistos.insert(static_cast<int>(tipo));
  }
  // Every enumerator, from the first to the last, is in the table.
  EXPECT_EQ(vistos.size(), static_cast<std::size_t>(TipoDeFalha::TempoEsgotado) + 1);
  EXPECT_EQ(*vistos.begin(), 0);
}

struct Derivada : Falha {
  using Falha::Falha;
};

TEST(Comum, TipoDeQualquerFalha) {
  EXPECT_EQ(comum::tipoDaFalha(Derivada(TipoDeFalha::ErroDoServico, "m")), "ErroDoServico");
  EXPECT_EQ(comum::tipoDaFalha(std::bad_alloc()), "std::bad_alloc");
  EXPECT_EQ(comum::tipoDaFalha(std::runtime_error("m")), "std::runtime_error");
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

}  // namespace
