// The state database's upkeep at start, on a real database and real files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>

#include "estado/base.h"
#include "support/ambiente.h"
#include "support/fixtures.h"
#include "support/registros.h"

namespace {

// What goes and what stays: a record is only dropped when it can no longer
// vouch for anything, so a folder converted long ago stays converted.
TEST(Registros, LimpezaSoApagaOQueNaoValeMais) {
  teste::DirTemp estado, dir;
  teste::ComVariavel xdg("XDG_STATE_HOME", estado.caminho());
  const long long antigo = estado::agora() - 91LL * 24 * 3600, recente = estado::agora() - 3600;
  teste::criaWav(dir / "aula.wav", 500);
  for (const char* nome : {"presente.txt", "antigo presente.txt"}) teste::escreveArquivo(dir / nome, "texto");
  struct Caso {
    std::string caminho;
    long long quando;
    bool fica;
  };
  const std::vector<Caso> arquivos = {
      {dir / "presente.txt", recente, true},
      {dir / "antigo presente.txt", antigo, true},  // converted long ago, still there
      {dir / "apagado.txt", recente, false},        // gone from a folder that is there
      {dir / "desconectado/aula.txt", recente, true},  // a disk not plugged in
      {dir / "desconectado/antigo.txt", antigo, false},
  };
  ASSERT_NE(estado::base(), nullptr);
  for (const Caso& c : arquivos)
    teste::nosRegistros(estado.caminho(),
                        "INSERT INTO arquivos VALUES (?, ?, 'txt', 1, 2, 5, '0123456789abcdef', NULL, NULL, 1, " +
                            std::to_string(c.quando) + ")",
                        {c.caminho, dir.caminho() + "/"});
  // Progress nobody came back to, and a lock nobody holds, that old.
  for (long long quando : {antigo, recente})
    teste::nosRegistros(estado.caminho(),
                        "INSERT INTO progresso (texto, gravacao, gravacao_tamanho, gravacao_mtime_ns, "
                        "gravacao_resumo, idioma, parte, texto_tamanho, texto_resumo, texto_pendente, legendas, "
                        "quando) VALUES (?, ?, 1, 1, '0123456789abcdef', 'pt-BR', 1, 1, '0123456789abcdef', '', '', " +
                            std::to_string(quando) + ")",
                        {dir / ("texto " + std::to_string(quando) + ".txt"), dir / "aula.wav"});
  const std::string trava = estado / "falatexo/abc.trava";
  teste::escreveArquivo(trava, "");
  const utimbuf velho{static_cast<time_t>(antigo), static_cast<time_t>(antigo)};
  ASSERT_EQ(utime(trava.c_str(), &velho), 0);

  estado::limpaAntigos();
  for (const Caso& c : arquivos)
    EXPECT_EQ(teste::nosRegistros(estado.caminho(), "SELECT count(*) FROM arquivos WHERE caminho = ?", {c.caminho}),
              std::vector<std::string>{c.fica ? "1" : "0"})
        << c.caminho;
  EXPECT_EQ(teste::nosRegistros(estado.caminho(), "SELECT quando FROM progresso"),
            std::vector<std::string>{std::to_string(recente)});
  EXPECT_FALSE(teste::existe(trava));
  EXPECT_TRUE(teste::existe(teste::baseDosRegistros(estado.caminho())));
}

}  // namespace
