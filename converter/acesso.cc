#include "converter/acesso.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "comum/falha.h"
#include "comum/log.h"
#include "comum/texto.h"
#include "comum/utf8.h"
#include "console/zuvo.h"
#include "converter/transcricao.h"

using comum::Falha;
using comum::TipoDeFalha;

namespace acesso {

namespace {

const std::string kApresentacao =
    "O Falatexo precisa de uma chave do Google para reconhecer a fala, e ainda não há nenhuma configurada.";
const std::string kPergunta = "Deseja digitar a chave agora? Tecle s para sim ou n para não.";
const std::string kDeNovo = "Deseja digitar a chave de novo? Tecle s para sim ou n para não.";
const std::string kGuardaAssimMesmo =
    "Não foi possível testar a chave agora. Deseja guardá-la assim mesmo? Tecle s para sim ou n para não.";
const std::string kSoNestaSessao = "A chave vale só até o programa ser fechado.";
const std::string kDigite = "Digite ou cole a chave e tecle Enter.";
const std::string kSemChave =
    "Sem chave, o Falatexo não consegue converter. A pergunta volta depois da primeira conversão que você tentar.";
const std::string kExposta =
    "O arquivo de configuração com a sua chave pode ser lido por outras pessoas neste computador. Para "
    "protegê-lo, execute o comando: ";

// One second of audio answers as fast as anything; a service that takes
// longer is no test the user should sit through.
constexpr std::chrono::seconds kLimiteDoTeste{30};

// "s" or "n" (Esc counts as "n"); any other key asks again.
bool simOuNao(const std::string& pergunta) {
  for (;;) {
    zuvo::sintWriteln(pergunta);
    const zuvo::Tecla tecla = zuvo::zuvoLeTecla();
    if (tecla == "s") return true;
    if (tecla == "n" || tecla == zuvo::ESC) return false;
    zuvo::sintWriteln("Opção inválida.");
  }
}

// The key typed, blanks trimmed, its length told (a key cut short by the
// paste is heard at once); nothing when the user gave up with Esc. An empty
// line asks again.
std::optional<std::string> leChave() {
  for (;;) {
    zuvo::sintWriteln(kDigite);
    const std::optional<std::string> lida = zuvo::zuvoLeSegredo();
    if (!lida) {
      zuvo::sintWriteln(kSemChave);
      return std::nullopt;
    }
    std::string chave = comum::apara(*lida, " \t");
    if (chave.empty()) {
      zuvo::sintWriteln("Nenhuma chave digitada.");
      continue;
    }
    const std::size_t n = comum::contaCaracteres(chave).value_or(chave.size());
    zuvo::sintWriteln("Chave recebida, com " + std::to_string(n) + (n == 1 ? " caractere." : " caracteres."));
    return chave;
  }
}

// `cfg` with the key the user typed, kept in the settings file or in
// memory only.
reconhecimento::Configuracao comChaveDigitada(reconhecimento::Configuracao cfg, const std::string& chave,
                                              bool soNaMemoria) {
  cfg.chave = chave;
  cfg.chaveDoAmbiente = false;
  cfg.chaveSoNaMemoria = soNaMemoria;
  cfg.arquivoNaoLido.clear();
  return cfg;
}

// The client from now on: `chave`, from the settings file or from memory
// only.
void usa(reconhecimento::Cliente& cliente, const std::string& chave, bool soNaMemoria) {
  cliente = reconhecimento::Cliente(comChaveDigitada(cliente.configuracao(), chave, soNaMemoria));
}

// The settings file is said as the place it is, its path shown (zuvoCaminhoDoPrograma).
void guarda(reconhecimento::Cliente& cliente, const std::string& chave) {
  const std::string caminho = cliente.configuracao().arquivoDeAjustes;
  bool ficouPrivado = false;
  try {
    ficouPrivado = configuracao::guardaChave(caminho, chave);
  } catch (const std::exception& e) {
    comum::registraNoLog("A chave do serviço não foi guardada", e);
    zuvo::sintWriteln(e.what());
    zuvo::sintWriteln(kSoNestaSessao + " Para guardá-la, escreva chave_google = e a chave no arquivo de configuração (" +
                      caminho + ").");
    usa(cliente, chave, true);
    return;
  }
  std::fprintf(stderr, "Configuração: a chave do serviço foi guardada em %s%s.\n", caminho.c_str(),
               ficouPrivado ? ", agora legível só pelo dono" : "");
  std::fflush(stderr);
  zuvo::sintWriteln("A chave foi guardada no arquivo de configuração (" + caminho + ").");
  if (ficouPrivado) zuvo::sintWriteln("O arquivo de configuração agora só pode ser lido por você.");
  usa(cliente, chave, false);
}

enum class Teste { Funciona, Recusada, NaoTestada, Cancelado };

// One request of one second of silence in Brazilian Portuguese, tried once:
// any answer of the service is a key that works. The bill of it is not
// said; a failure is, as any other.
Teste testa(const reconhecimento::Configuracao& base, const std::string& chave) {
  reconhecimento::Configuracao cfg = comChaveDigitada(base, chave, true);
  cfg.tentativas = 1;
  cfg.limiteDoPedido = kLimiteDoTeste;
  cfg.limiteDoPedaco = kLimiteDoTeste;
  // Nothing of the user's other settings may turn a good key down.
  cfg.modelo = "";
  cfg.frases.clear();
  cfg.legendas = "nao";
  zuvo::sintWriteln("Testando a chave com o Google; isso leva alguns segundos.");
  const reconhecimento::DadosDeAudio silencio{16000, std::vector<int16_t>(16000, 0)};
  transcricao::Aguarda aguarda =
      transcricao::esperaAudivel({}, [](double) { return std::string("Testando a chave com o Google."); });
  try {
    reconhecimento::Cliente(std::move(cfg)).reconhece(silencio, "pt-BR", [&aguarda] { return aguarda(-1); });
    return Teste::Funciona;
  } catch (const std::exception& e) {
    const auto* f = dynamic_cast<const Falha*>(&e);
    if (f && f->tipo == TipoDeFalha::NadaReconhecido) return Teste::Funciona;
    if (f && f->tipo == TipoDeFalha::Cancelado) return Teste::Cancelado;
    comum::registraNoLog("Teste da chave do serviço", e);
    zuvo::sintWriteln(e.what());
    return reconhecimento::foiRecusado(e) ? Teste::Recusada : Teste::NaoTestada;
  }
}

void oferece(reconhecimento::Cliente& cliente, std::string pergunta) {
  for (;;) {
    if (!simOuNao(pergunta)) return;
    pergunta = kPergunta;
    const std::optional<std::string> chave = leChave();
    if (!chave) return;
    if (!pareceChave(*chave)) {
      zuvo::sintWriteln("Isso não parece uma chave do Google.");
      continue;
    }
    switch (testa(cliente.configuracao(), *chave)) {
      case Teste::Funciona:
        zuvo::sintWriteln("A chave funciona.");
        guarda(cliente, *chave);
        return;
      case Teste::Recusada:
        pergunta = kDeNovo;
        continue;
      case Teste::NaoTestada:
        if (simOuNao(kGuardaAssimMesmo)) {
          guarda(cliente, *chave);
        } else {
          zuvo::sintWriteln(kSoNestaSessao);
          usa(cliente, *chave, true);
        }
        return;
      case Teste::Cancelado:
        zuvo::sintWriteln("Teste da chave cancelado; a chave não foi guardada.");
        return;
    }
  }
}

}  // namespace

bool pareceChave(const std::string& chave) {
  if (chave.empty() || chave.size() > 200) return false;
  for (const char c : chave) {
    const bool letra = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letra && !(c >= '0' && c <= '9') && c != '-' && c != '_') return false;
  }
  return true;
}

void aoIniciar(const configuracao::Ajustes& ajustes, reconhecimento::Cliente& cliente) {
  if (ajustes.chaveExposta) zuvo::sintWritelnNome(kExposta, "chmod 600 " + ajustes.arquivo);
  if (!cliente.configuracao().chave.empty()) return;
  // A file that is there but was not read needs the user first: a key
  // written into it could not be read either.
  if (!ajustes.naoLido.empty()) {
    zuvo::sintWriteln(configuracao::avisoDoNaoLido(ajustes));
    return;
  }
  oferece(cliente, kApresentacao + " " + kPergunta);
}

void depoisDaFalta(reconhecimento::Cliente& cliente) {
  const reconhecimento::Configuracao& cfg = cliente.configuracao();
  if (!cfg.chave.empty() || !cfg.arquivoNaoLido.empty()) return;
  oferece(cliente, kPergunta);
}

}  // namespace acesso
