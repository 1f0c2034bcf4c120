// The one owner of an open file: closed exactly once, whichever way its
// owner goes.
#include "comum/descritor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "support/fixtures.h"

namespace {

bool aberto(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(Descritor, FechaUmaVezQuemQuerQueFiqueComEle) {
  teste::DirTemp dir;
  const std::string caminho = dir / "arquivo";
  int a, b;
  {
    comum::Descritor primeiro(::open(caminho.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    a = primeiro.fd();
    ASSERT_TRUE(primeiro.aberto());
    ASSERT_EQ(::write(a, "12345", 5), 5);
    EXPECT_EQ(primeiro.tamanho(), 5);

    // Moved: the new owner holds it, the old one no longer closes it.
    comum::Descritor segundo(std::move(primeiro));
    EXPECT_FALSE(primeiro.aberto());
    EXPECT_EQ(segundo.fd(), a);
    { comum::Descritor vazio(std::move(primeiro)); }
    EXPECT_TRUE(aberto(a));

    // Assigned over: what it held before is closed at once.
    comum::Descritor terceiro(::open(caminho.c_str(), O_RDONLY | O_CLOEXEC));
    b = terceiro.fd();
    ASSERT_TRUE(terceiro.aberto());
    terceiro = std::move(segundo);
    EXPECT_FALSE(aberto(b));
    EXPECT_EQ(terceiro.fd(), a);
    EXPECT_TRUE(aberto(a));
  }
  // Gone out of scope: closed.
  EXPECT_FALSE(aberto(a));

  comum::Descritor quarto(::open(caminho.c_str(), O_RDONLY | O_CLOEXEC));
  const int c = quarto.fd();
  EXPECT_EQ(quarto.fecha(), 0);
  EXPECT_FALSE(quarto.aberto());
  EXPECT_FALSE(aberto(c));
  EXPECT_EQ(quarto.fecha(), 0);  // nothing left to close, nothing closed twice
  EXPECT_EQ(quarto.tamanho(), -1);

  // A failed open owns nothing.
  comum::Descritor nada(::open((dir / "ausente").c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_FALSE(nada.aberto());
  EXPECT_EQ(nada.tamanho(), -1);
}

}  // namespace
