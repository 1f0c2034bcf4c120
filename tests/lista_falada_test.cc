// Choosing a recording by ear: the real program under a pseudo-terminal,
// its speech through a speech-dispatcher server of the test's own (which
// keeps every message it is given), its clicks into a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"
#include "support/pty.h"
#include "support/speech_dispatcher.h"

namespace {

using namespace std::chrono_literals;

const std::string kPrompt = "Informe o nome do arquivo de áudio a converter para texto";

class ListaFalada : public ::testing::Test {
 protected:
  std::vector<std::string> ditos() const {
    std::vector<std::string> v;
    for (const auto& m : servidor.mensagens()) v.push_back(m.texto);
    return v;
  }
  // Waits until `texto` has been said `vezes` times in all, as one message.
  bool dito(const std::string& texto, long vezes = 1) const {
    for (int i = 0; i < 400; ++i) {
      const auto d = ditos();
      if (std::count(d.begin(), d.end(), texto) >= vezes) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  std::unique_ptr<teste::Pty> inicia() {
    std::vector<std::string> env = som.ambiente();
    env.push_back("FALATEXO_FALA=speech-dispatcher");
    env.push_back("SPEECHD_ADDRESS=" + servidor.endereco());
    env.push_back("XDG_STATE_HOME=" + dir / "estado");
    env.push_back("FALATEXO_GOOGLE_API_KEY=chave-de-teste");  // no offer of a key before the prompt
    auto pty = std::make_unique<teste::Pty>(FALATEXO_BIN, std::vector<std::string>{}, dir.caminho(), env);
    EXPECT_TRUE(dito(kPrompt)) << pty->saida();
    return pty;
  }
  // The click of a key that moved nothing reaches the program's own sound.
  bool clicou(long long antes) const {
    for (int i = 0; i < 100 && som.bytes() <= antes; ++i) std::this_thread::sleep_for(50ms);
    return som.bytes() > antes;
  }

  teste::ServidorSpeechDispatcher servidor;
  teste::SomEmArquivo som;
  teste::DirTemp dir;
};

// Thirteen entries, two of them differing only in their extension, others
// in one word at the end: the list says it is one, how long it is and
// which keys work; each entry is read as text with its place; the ends
// click instead of wrapping round; a letter jumps.
TEST_F(ListaFalada, DizOndeEstaEmTrezeNomes) {
  for (const char* nome : {"Aula 1 - Descobrimento.mp3", "Aula 2 - Revolução (parte 1).mp3",
                           "Aula 2 - Revolução (parte 2).mp3", "Aula 3 - Império.mp3", "Aula 4.mp3", "Aula 4.wav",
                           "Entrevista.ogg", "Palestra.wav", "Recado da professora.opus", "Reunião.m4a",
                           "Seminário.flac", "Zoom.webm"})
    teste::escreveArquivo(dir / nome, "x");
  auto pty = inicia();
  pty->escreve("\t");
  ASSERT_TRUE(servidor.esperaTexto("Lista com 13 itens.")) << pty->saida();
  ASSERT_TRUE(servidor.esperaTexto("Use as setas e Enter, ou Esc para voltar."));
  ASSERT_TRUE(dito("Aula 1 - Descobrimento, 1 de 13")) << ::testing::PrintToString(ditos());
  ASSERT_TRUE(pty->espera("Lista com 13 itens. Use as setas e Enter, ou Esc para voltar."));

  struct Passo {
    const char* origem;
    std::string tecla;
    std::string dito;  // "": nothing is said, a click is heard
    long vezes = 1;    // the times it has been said by then
  };
  const Passo passos[] = {
      {"up on the first entry", "\x1b[A", ""},
      {"down", "\x1b[B", "Aula 2 - Revolução (parte 1), 2 de 13"},
      {"down to its look-alike", "\x1b[B", "Aula 2 - Revolução (parte 2), 3 de 13"},
      {"a letter jumps", "r", "Recado da professora, 9 de 13"},
      {"the same letter, to the next", "R", "Reunião, 10 de 13"},
      {"up", "\x1b[A", "Recado da professora, 9 de 13", 2},
      {"a letter no entry starts with", "q", ""},
      {"end", "\x1b[F", "Todos os arquivos de áudio desta pasta, 13 de 13"},
      {"down on the last entry", "\x1b[B", ""},
      {"a letter going round", "a", "Aula 1 - Descobrimento, 1 de 13", 2},
      {"down", "\x1b[B", "Aula 2 - Revolução (parte 1), 2 de 13", 2},
      {"down", "\x1b[B", "Aula 2 - Revolução (parte 2), 3 de 13", 2},
      {"down", "\x1b[B", "Aula 3 - Império, 4 de 13"},
      // The two that differ only in their extension say it.
      {"down", "\x1b[B", "Aula 4 ponto mp3, 5 de 13"},
      {"down", "\x1b[B", "Aula 4 ponto wav, 6 de 13"},
      {"home", "\x1b[H", "Aula 1 - Descobrimento, 1 de 13", 3},
  };
  for (const Passo& p : passos) {
    SCOPED_TRACE(p.origem);
    const std::size_t antes = servidor.mensagens().size();
    const long long somAntes = som.bytes();
    pty->escreve(p.tecla);
    if (p.dito.empty()) {
      EXPECT_TRUE(clicou(somAntes));
      std::this_thread::sleep_for(500ms);
      EXPECT_EQ(servidor.mensagens().size(), antes) << ::testing::PrintToString(ditos());
    } else {
      EXPECT_TRUE(dito(p.dito, p.vezes)) << ::testing::PrintToString(ditos());
    }
  }
  // Names are read as text, never symbol by symbol.
  for (const std::string& d : ditos()) {
    EXPECT_EQ(d.find("hífen"), std::string::npos) << d;
    EXPECT_EQ(d.find("parênteses"), std::string::npos) << d;
    if (d.find("Aula 4") == std::string::npos) {
      EXPECT_EQ(d.find("ponto"), std::string::npos) << d;
    }
  }
  pty->escreve("\x1b");
  ASSERT_TRUE(dito(kPrompt, 2));
  pty->escreve("\r");
  EXPECT_EQ(pty->aguardaFim(), 0);
}

// Tab with several matches says first what the line now holds, spelled
// (or that nothing was added), then how many there are and at most five of
// them, each from where the line ends: their shared beginning is said once;
// a second Tab right after opens them as a list.
TEST_F(ListaFalada, TabDizOQueEscreveuAntesDosNomes) {
  for (const char* nome : {"Aula 2 - Revolução (parte 1).mp3", "Aula 2 - Revolução (parte 2).mp3"})
    teste::escreveArquivo(dir / nome, "x");
  for (int i = 1; i <= 40; ++i) teste::criaWav(dir / ("gravação " + std::to_string(i) + ".wav"), 300);
  struct Caso {
    std::string digitado;
    std::string primeiro, segundo;
    int naLista;
  };
  const Caso casos[] = {
      {"Aula 2 - R", "Agora está escrito: Aula 2 hífen Revolução abre parênteses parte",
       "2 arquivos começam assim: 1 fecha parênteses ponto mp3, 2 fecha parênteses ponto mp3", 2},
      {"g", "Agora está escrito: gravação",
       "40 arquivos começam assim: 1 ponto wav, 2 ponto wav, 3 ponto wav, 4 ponto wav, 5 ponto wav, e mais 35.",
       40},
      {"gravação 1", "Nada a completar.",
       "11 arquivos começam assim: ponto wav, 0 ponto wav, 1 ponto wav, 2 ponto wav, 3 ponto wav, e mais 6.", 11},
  };
  auto pty = inicia();
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.digitado);
    pty->escreve(c.digitado + "\t");
    ASSERT_TRUE(dito(c.segundo)) << ::testing::PrintToString(ditos());
    const auto d = ditos();
    const auto onde = std::find(d.begin(), d.end(), c.segundo);
    ASSERT_NE(onde, d.begin());
    EXPECT_EQ(*(onde - 1), c.primeiro);
    pty->escreve("\t");
    ASSERT_TRUE(servidor.esperaTexto("Lista com " + std::to_string(c.naLista) + " itens."))
        << ::testing::PrintToString(ditos());
    pty->escreve("\x1b");
    // Back on the line as it was, which is said again.
    ASSERT_TRUE(dito(c.primeiro == "Nada a completar." ? "Agora está escrito: gravação 1" : c.primeiro,
                     c.primeiro == "Nada a completar." ? 1 : 2))
        << ::testing::PrintToString(ditos());
    pty->escreve("\r");  // no such file: the prompt comes again
    ASSERT_TRUE(dito(kPrompt, 2 + (&c - casos))) << ::testing::PrintToString(ditos());
  }
  // From the list a recording is taken at once.
  pty->escreve("gravação 1\t\t");
  ASSERT_TRUE(dito("gravação 1, 1 de 11", 1)) << ::testing::PrintToString(ditos());
  pty->escreve("\x1b[B");
  ASSERT_TRUE(dito("gravação 10, 2 de 11")) << ::testing::PrintToString(ditos());
  pty->escreve("\r");
  ASSERT_TRUE(dito("Selecione com as setas o idioma do áudio")) << ::testing::PrintToString(ditos());
  ASSERT_TRUE(pty->espera("gravação 10.wav"));
  pty->escreve("\x1b");
  ASSERT_TRUE(dito("Deseja converter outro arquivo de áudio?"));
  pty->escreve("n");
  EXPECT_EQ(pty->aguardaFim(), 0);
}

}  // namespace
