// Paths taken apart: the folder a file is made in and synced through, and
// the hidden name beside it, come from here.
#include "comum/caminhos.h"

#include <gtest/gtest.h>

namespace {

TEST(Caminhos, SeparaEPastaDeNasBordas) {
  struct Caso {
    const char* caminho;
    const char* pasta;  // separa's, with its slash
    const char* nome;
    const char* pastaDe;
  };
  const Caso casos[] = {
      {"a", "", "a", "."},
      {"/a", "/", "a", "/"},
      {"a/b", "a/", "b", "a"},
      {"/a/b", "/a/", "b", "/a"},
      {"/a/b/", "/a/b/", "", "/a/b"},
      {"", "", "", "."},
      {"./a", "./", "a", "."},
      {"pasta com espaço/aula (1).txt", "pasta com espaço/", "aula (1).txt", "pasta com espaço"},
  };
  for (const Caso& c : casos) {
    const comum::PartesDoCaminho partes = comum::separa(c.caminho);
    EXPECT_EQ(partes.pasta, c.pasta) << c.caminho;
    EXPECT_EQ(partes.nome, c.nome) << c.caminho;
    EXPECT_EQ(comum::pastaDe(c.caminho), c.pastaDe) << c.caminho;
  }
}

}  // namespace
