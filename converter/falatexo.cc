#include "converter/falatexo.h"

#include <string>

#include "console/zuvo.h"
#include "converter/nomes.h"
#include "converter/pedido.h"
#include "converter/preparacao.h"
#include "converter/transcricao.h"

namespace falatexo {

namespace {

// The typed name's folder as it was found on disk, so derived names land
// beside the file even when the folder's case differs from what was typed.
std::string noLugarDe(const std::string& origem, const std::string& minusculo) {
  size_t barraOrigem = origem.rfind('/');
  size_t barraNome = minusculo.rfind('/');
  std::string pasta = barraOrigem == std::string::npos ? "" : origem.substr(0, barraOrigem + 1);
  std::string arquivo = barraNome == std::string::npos ? minusculo : minusculo.substr(barraNome + 1);
  return pasta + arquivo;
}

}  // namespace

Desfecho converte(const reconhecimento::Cliente& cliente) {
  zuvo::sintWriteln("Informe o nome do arquivo de áudio a converter para texto");
  std::string digitado = zuvo::sintReadln();
  std::string minusculo = nomes::minusculas(digitado);
  if (minusculo.empty()) return Desfecho::Sai;

  auto origem = nomes::localiza(minusculo, digitado);
  if (!origem) {
    zuvo::sintWriteln("arquivo especificado não foi encontrado.");
    zuvo::sintWriteln(
        "Se você baixou este áudio do YouTube ou de outra plataforma, pode ser que o nome esteja "
        "com algum símbolo que o programa não pode reconhecer. Tente trocar o nome do arquivo.");
    return Desfecho::Reinicia;
  }

  Pedido pedido;
  pedido.origem = *origem;
  pedido.nome = noLugarDe(*origem, minusculo);
  pedido.formatoDasLegendas = cliente.configuracao().legendas;
  if (!preparaAudio(pedido)) return Desfecho::Termina;
  // Last of all, just before the continue question.
  falaTempoCobrado(transcreve(cliente, pedido));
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

int executa(const reconhecimento::Cliente& cliente) {
  zuvo::sintInic(0, "");
  zuvo::setWindowTitle("Falatexo");
  zuvo::sintWriteln("Falatexo, programa para converter áudio em texto.\nVersão");
  zuvo::sintSoletra("2.1");
  for (;;) {
    switch (converte(cliente)) {
      case Desfecho::Reinicia:
        continue;
      case Desfecho::Sai:
        return 0;
      case Desfecho::Termina:
        if (!deseja()) return 0;
        break;
    }
  }
}

}  // namespace falatexo
