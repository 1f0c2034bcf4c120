#include "converter/transcricao.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <string>

#include "console/zuvo.h"
#include "audio/audio.h"
#include "comum/falha.h"
#include "converter/nomes.h"
#include "comum/tipo.h"
#include "converter/transcrito.h"

namespace {

void apaga(const std::string& caminho) {
  if (unlink(caminho.c_str()) != 0) {
    throw Falha("ErroDeArquivo", "não foi possível apagar " + caminho + ": " + std::strerror(errno));
  }
}

// The part travels through a file, which is gone once the client has read
// it, whether or not the read succeeded.
reconhecimento::DadosDeAudio gravaParte(const reconhecimento::Cliente& cliente,
                                        const Pedido& pedido, long long inicio, long long fim) {
  // Never over a file the program did not make.
  std::string parte = nomes::nomeLivre(pedido.audio + ".part");
  audio::cortaWav(pedido.leitura, inicio, fim, parte);  // leaves nothing behind if it fails
  reconhecimento::DadosDeAudio dados;
  try {
    dados = cliente.grava(parte);
  } catch (...) {
    unlink(parte.c_str());
    throw;
  }
  apaga(parte);
  return dados;
}

void emPartes(const reconhecimento::Cliente& cliente, const Pedido& pedido, long long tamanho) {
  zuvo::sintWriteln("Arquivo possui mais de 3 minutos, será dividido em partes menores.");
  int parteAtual = 0;
  for (long long inicio = 0; inicio < tamanho; inicio += kDuracaoDaParteMs) {
    ++parteAtual;
    zuvo::sintWriteln("Convertendo a parte " + std::to_string(parteAtual));
    long long fim = std::min(inicio + kDuracaoDaParteMs, tamanho);
    reconhecimento::DadosDeAudio dados = gravaParte(cliente, pedido, inicio, fim);
    std::string texto;
    try {
      texto = cliente.reconhece(dados, pedido.idioma);
    } catch (const std::exception& e) {
      zuvo::sintWriteln("Ocorreu um erro ao tentar converter a parte " + std::to_string(parteAtual));
      zuvo::sintWriteln(
          "Isso pode acontecer caso a parte tenha um longo período de pausa na fala, pode ser "
          "necessário cortar usando um editor de áudio.");
      if (parteAtual > 1) zuvo::sintWriteln("As outras partes foram convertidas e salvas.");
      zuvo::sintWriteln("Mensagem de erro:");
      zuvo::sintWriteln(tipoDaFalha(e));
      zuvo::sintWriteln(e.what());
      return;
    }
    salvaTxt(" " + texto, pedido.novoCaminho, parteAtual);
    zuvo::sintWriteln("Parte convertida");
    zuvo::sintClek();
  }
  zuvo::sintWriteln("Todas as partes foram convertidas, e juntadas no arquivo:");
  zuvo::sintWriteln(pedido.novoCaminho);
}

void deUmaVez(const reconhecimento::Cliente& cliente, const Pedido& pedido) {
  reconhecimento::DadosDeAudio dados = cliente.grava(pedido.leitura);
  if (pedido.mp3) apaga(pedido.leitura);
  zuvo::sintWriteln("Áudio carregado com sucesso, tentando reconhecer voz");
  std::string texto;
  try {
    texto = cliente.reconhece(dados, pedido.idioma);
  } catch (const std::exception& e) {
    zuvo::sintWriteln("Não foi possível converter o arquivo especificado para texto.");
    zuvo::sintWriteln(std::string("Mensagem de erro: ") + e.what());
    return;
  }
  zuvo::sintClek();
  try {
    salvaTxt(texto, pedido.novoCaminho, 0);
  } catch (const std::exception& e) {
    zuvo::sintWriteln("O áudio foi convertido, mas não foi possível salvar o arquivo txt.");
    zuvo::sintWriteln("Mensagem de erro:");
    zuvo::sintWriteln(tipoDaFalha(e));
    zuvo::sintWriteln(e.what());
    return;
  }
  zuvo::sintWriteln("Arquivo de texto gerado:");
  zuvo::sintWriteln(pedido.novoCaminho);
}

}  // namespace

void transcreve(const reconhecimento::Cliente& cliente, const Pedido& pedido) {
  long long tamanho = audio::duracaoMs(pedido.leitura) - 1;
  if (tamanho > kDuracaoDaParteMs) {
    emPartes(cliente, pedido, tamanho);
  } else {
    deUmaVez(cliente, pedido);
  }
}
