/*
 * Parses the command line and answers the requests that need nothing else: help, version and an
 * unknown option. interpreta reads the arguments left to right into a Chamada and stops at the
 * first help, version or unknown option. atende writes the matching text straight to a file
 * descriptor and returns the exit status. It returns nothing when the program should go on and
 * convert the listed files. main consults both before the logs are opened, so these paths write to
 * the descriptors themselves and rely on neither the logs nor the console.
 */
#include "converter/opcoes.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "comum/arquivos.h"

using comum::escreveTudo;

#ifndef FALATEXO_VERSAO
#error "FALATEXO_VERSAO comes from the project's version in CMakeLists.txt"
#endif

namespace opcoes {

Chamada interpreta(const std::vector<std::string>& argumentos) {
  Chamada chamada;
  bool fimDasOpcoes = false;
  for (const std::string& arg : argumentos) {
    // A lone "-", any argument not starting with "-", and everything after "--" are file names.
    if (fimDasOpcoes || arg.size() < 2 || arg[0] != '-') {
      chamada.arquivos.push_back(arg);
    } else if (arg == "--") {
      fimDasOpcoes = true;
    } else if (arg == "-h" || arg == "--help") {
      // The first help, version or unknown option ends parsing: "a.wav -h -x" gives Ajuda with
      // "a.wav" listed, and "-x" is never examined.
      chamada.acao = Acao::Ajuda;
      return chamada;
    } else if (arg == "-V" || arg == "--version") {
      chamada.acao = Acao::Versao;
      return chamada;
    } else {
      chamada.acao = Acao::Desconhecida;
      chamada.desconhecida = arg;
      return chamada;
    }
  }
  return chamada;
}

// The help text, returned as a raw literal and written unchanged by atende.
std::string textoDeAjuda() {
  return R"(Uso: falatexo [OPÇÕES] [ARQUIVO...]
Transforma gravações de fala (WAV, MP3, OGG, Opus, FLAC, M4A e outras) em texto
pelo serviço de reconhecimento de fala do Google. Cada mensagem é falada em voz
alta, em português do Brasil, e mostrada no terminal; tudo se faz pelo teclado.
O texto vai para um arquivo .txt ao lado da gravação, com o nome dela.
Cada ARQUIVO (maiúsculas e minúsculas tanto faz; uma pasta vale pelas gravações
dela) é convertido primeiro, todos de uma vez, com o idioma perguntado uma vez
só. Depois, ou sem ARQUIVO, o programa pede o nome de cada gravação: Tab completa
o nome, e Tab na linha vazia lista as gravações da pasta.

Opções:
  -h, --help     mostra esta ajuda e sai
  -V, --version  mostra a versão e sai
  --             termina as opções: o que vem depois é nome de arquivo

Arquivo de ajustes: $XDG_CONFIG_HOME/falatexo/falatexo.conf
  (sem XDG_CONFIG_HOME, ~/.config/falatexo/falatexo.conf), linhas "nome = valor";
  uma linha que começa com # é comentário, e " #" depois de um valor também.
  Cada ajuste pode ser trocado pela sua variável de ambiente, que vale mais.

Variáveis de ambiente:
  FALATEXO_GOOGLE_API_KEY       chave_google: chave da API do serviço
  FALATEXO_GOOGLE_SPEECH_URL    endereco_google: endereço do serviço
                                (https://speech.googleapis.com)
  FALATEXO_MODELO               modelo: automatico (padrão) ou o nome de um
                                modelo do serviço
  FALATEXO_FRASES               frases: arquivo de frases que ajudam o
                                reconhecimento, uma por linha
                                (~/.config/falatexo/frases.txt)
  FALATEXO_FALA                 fala: automatica (padrão), speech-dispatcher,
                                espeak-ng ou nenhuma
  FALATEXO_VELOCIDADE           velocidade: palavras por minuto, de 80 a 500
  FALATEXO_VOLUME               volume: de 0 a 100
  FALATEXO_VOZ                  voz: nome de uma voz do sintetizador
  FALATEXO_PEDIDOS_SIMULTANEOS  pedidos_simultaneos: de 1 a 16 (8)
  FALATEXO_PONTUACAO            pontuacao: sim (padrão) ou nao
  FALATEXO_LEGENDAS             legendas: nao (padrão), srt ou vtt, legendas
                                ao lado do texto
  XDG_CONFIG_HOME               pasta dos ajustes (~/.config)
  XDG_STATE_HOME                pasta de estado (~/.local/state)
  SPEECHD_ADDRESS               servidor do speech-dispatcher

O programa grava logs/stdout.txt e logs/stderr.txt na pasta atual.
Mais em: man falatexo
)";
}

// Fixed at build time; the #error above stops any build that lacks it.
const char* versao() { return FALATEXO_VERSAO; }

std::string textoDeVersao() { return std::string("falatexo ") + versao(); }

namespace {

// Writes everything to `fd`; a failure (a closed pipe, a full disk) is said
// on standard error and turns into a failing exit status.
int escreve(int fd, const std::string& texto, int status) {
  // escreveTudo returns an errno value, with 0 meaning everything was written.
  if (int erro = escreveTudo(fd, texto); erro != 0) {
    const std::string linha = std::string("falatexo: erro ao escrever: ") + std::strerror(erro) + "\n";
    // When the failed write was to standard error itself, no second attempt is made there.
    if (fd != STDERR_FILENO) (void)escreveTudo(STDERR_FILENO, linha);
    return 1;
  }
  return status;
}

}  // namespace

std::optional<int> atende(const Chamada& chamada) {
  switch (chamada.acao) {
    case Acao::Executa:
      return std::nullopt;
    case Acao::Ajuda:
      // Help and version exit with 0, an unknown option with 2, and any of them with 1 when the
      // text could not be written.
      return escreve(STDOUT_FILENO, textoDeAjuda(), 0);
    case Acao::Versao:
      return escreve(STDOUT_FILENO, textoDeVersao() + "\n", 0);
    case Acao::Desconhecida:
      return escreve(STDERR_FILENO,
                     "falatexo: opção desconhecida: " + chamada.desconhecida +
                         "\nUse \"falatexo --help\" para ver as opções.\n",
                     2);
  }
  // Reached only when `acao` holds a value outside the listed cases, which is then treated as a
  // normal run.
  return std::nullopt;
}

}  // namespace opcoes
