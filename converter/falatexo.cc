#include "converter/falatexo.h"

#include <optional>
#include <string>
#include <vector>

#include "console/zuvo.h"
#include "converter/acesso.h"
#include "converter/escolha.h"
#include "converter/lote.h"
#include "converter/nomes.h"
#include "converter/opcoes.h"
#include "converter/relato.h"
#include "estado/base.h"

namespace falatexo {

namespace {

const std::string kPergunta = "Informe o nome do arquivo de áudio a converter para texto";
const std::string kTodos = "Todos os arquivos de áudio desta pasta";

// Tab on an empty line: the folder's recordings as a menu, and the whole
// folder as its last entry.
zuvo::Completacao lista(bool& todos) {
  zuvo::Completacao c;
  const std::vector<std::string> gravacoes = escolha::gravacoesDaPasta("");
  if (gravacoes.empty()) {
    zuvo::sintWriteln("Não há arquivos de áudio nesta pasta.");
    zuvo::sintWriteln(kPergunta);
    return c;
  }
  const std::optional<std::size_t> i = escolha::escolheNome(gravacoes, kTodos);
  if (!i) {
    zuvo::sintWriteln(kPergunta);
    return c;
  }
  c.aceita = true;
  if (*i == gravacoes.size()) {
    todos = true;
    c.linha = kTodos;
  } else {
    c.linha = gravacoes[*i];
  }
  return c;
}

// The state room never speaks: a damaged record it set aside is told here, once.
void falaSeRegistrosRecomecados() {
  if (estado::registrosRecomecados())
    zuvo::sintWriteln(
        "Os registros do Falatexo estavam danificados e foram guardados à parte; um registro novo foi começado.");
}

// Several recordings answer to one name in other capitals or accents: the
// user picks one in a menu, as in the folder's list; nothing on Esc.
std::optional<std::string> escolheEntreIguais(const std::vector<std::string>& iguais) {
  zuvo::sintWriteln(nomes::avisoDeIguais(iguais.size()));
  const std::optional<std::size_t> i = escolha::escolheNome(iguais);
  if (!i) return std::nullopt;
  const std::string& escolhido = iguais[*i];
  // Written, as the language is: a screen reader reads the choice here.
  zuvo::writeln("Arquivo: " + escolhido);
  return escolhido;
}

}  // namespace

Desfecho converte(const reconhecimento::Cliente& cliente, const transcricao::Espera& espera) {
  zuvo::sintWriteln(kPergunta);
  bool todos = false;
  std::string digitado = zuvo::zuvoLeLinhaCompletando([&todos](const std::string& linha) {
    return linha.empty() ? lista(todos) : escolha::completa(linha);
  });
  if (todos) {
    std::vector<lote::Item> itens;
    for (const std::string& g : escolha::gravacoesDaPasta("")) itens.push_back({g, true});
    lote::converte(cliente, itens, espera);
    return Desfecho::Termina;
  }
  if (digitado.empty()) return Desfecho::Sai;

  const std::vector<std::string> achados = nomes::localiza(digitado);
  if (achados.empty()) {
    relato::falaNaoEncontrado();
    return Desfecho::Reinicia;
  }
  std::optional<std::string> origem = achados[0];
  if (achados.size() > 1) origem = escolheEntreIguais(achados);
  if (!origem) return Desfecho::Reinicia;
  // Last of all, just before the continue question.
  lote::converte(cliente, {{*origem, true}}, espera);
  return Desfecho::Termina;
}

bool deseja() {
  for (;;) {
    zuvo::sintWriteln("Deseja converter outro arquivo de áudio?");
    zuvo::Tecla tecla = zuvo::sintReadKey();
    if (tecla == "s") return true;
    if (tecla == "n") {
      zuvo::sintFim();
      return false;
    }
    zuvo::sintWriteln("Opção inválida.");
  }
}

int executa(reconhecimento::Cliente cliente, const std::vector<std::string>& arquivos,
            const configuracao::Ajustes& ajustes) {
  zuvo::sintInic(0, "");
  zuvo::setWindowTitle("Falatexo");
  zuvo::sintWriteln("Falatexo, programa para converter áudio em texto.\nVersão");
  zuvo::sintSoletra(opcoes::versao());
  falaSeRegistrosRecomecados();
  acesso::aoIniciar(ajustes, cliente);
  // The offer of a key comes once the request is over and nothing holds
  // the client any more.
  bool faltouChave = false;
  transcricao::Espera espera;
  espera.aoFaltarChave = [&faltouChave] { faltouChave = true; };
  auto depoisDoPedido = [&] {
    if (faltouChave) acesso::depoisDaFalta(cliente);
    faltouChave = false;
  };
  // Names given on the command line come first, as one batch.
  if (!arquivos.empty()) {
    std::vector<lote::Item> itens = lote::itensDe(arquivos);
    bool paraOPrompt = false;
    // A name alone is asked about as if typed: Esc in its menu leads to the name prompt.
    if (itens.size() == 1 && !itens[0].iguais.empty()) {
      if (std::optional<std::string> escolhida = escolheEntreIguais(itens[0].iguais)) itens = {{*escolhida, true}};
      else paraOPrompt = true;
    }
    if (!paraOPrompt) {
      lote::converte(cliente, itens, espera);
      depoisDoPedido();
      if (!deseja()) return 0;
    }
  }
  for (;;) {
    falaSeRegistrosRecomecados();
    switch (converte(cliente, espera)) {
      case Desfecho::Reinicia:
        continue;
      case Desfecho::Sai:
        return 0;
      case Desfecho::Termina:
        depoisDoPedido();
        if (!deseja()) return 0;
        break;
    }
  }
}

}  // namespace falatexo
