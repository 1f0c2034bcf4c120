#include "converter/transcricao.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "audio/audio.h"
#include "comum/erro_sistema.h"
#include "comum/falha.h"
#include "comum/tipo.h"
#include "console/zuvo.h"
#include "converter/nomes.h"
#include "converter/relato.h"
#include "converter/transcritos.h"
#include "converter/transcrito.h"

namespace {

using Relogio = std::chrono::steady_clock;

// What the user hears while the service works: a tick now and then, so
// silence never means "stuck"; Esc gives up, any other key is dropped so it
// cannot answer the next question by accident.
reconhecimento::Progresso acompanhamento(const Espera& espera) {
  auto proximo = std::make_shared<Relogio::time_point>(Relogio::now() + espera.intervaloDoTique);
  return [proximo, intervalo = espera.intervaloDoTique] {
    for (zuvo::Tecla t = zuvo::zuvoLeTeclaSeHouver(); !t.empty(); t = zuvo::zuvoLeTeclaSeHouver()) {
      if (t == zuvo::ESC) return false;
    }
    if (Relogio::now() >= *proximo) {
      zuvo::zuvoTique();
      *proximo = Relogio::now() + intervalo;
    }
    return true;
  };
}

void apaga(const std::string& caminho) {
  if (unlink(caminho.c_str()) != 0 && errno != ENOENT) {
    // Only an intermediate file of ours: worth a line in the log, not the request.
    registraNoLog("Não foi possível apagar " + caminho,
                  Falha("ErroDeArquivo", textoDoErro(errno)));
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

void falaOutrasPartes(int parteAtual) {
  if (parteAtual > 1) zuvo::sintWriteln("As outras partes foram convertidas e salvas.");
}

void emPartes(const reconhecimento::Cliente& cliente, const Pedido& pedido, long long tamanho,
              const Espera& espera) {
  zuvo::sintWriteln("Arquivo possui mais de 3 minutos, será dividido em partes menores.");
  int parteAtual = 0;
  for (long long inicio = 0; inicio < tamanho; inicio += kDuracaoDaParteMs) {
    ++parteAtual;
    zuvo::sintWriteln("Convertendo a parte " + std::to_string(parteAtual));
    long long fim = std::min(inicio + kDuracaoDaParteMs, tamanho);
    reconhecimento::DadosDeAudio dados;
    try {
      dados = gravaParte(cliente, pedido, inicio, fim);
    } catch (const std::exception& e) {
      zuvo::sintWriteln("Não foi possível ler o arquivo de áudio.");
      falaOutrasPartes(parteAtual);
      falaDetalhes(e);
      return;
    }
    std::string texto;
    bool semFala = false;
    try {
      texto = cliente.reconhece(dados, pedido.idioma, acompanhamento(espera));
    } catch (const Falha& f) {
      // A break in a lecture, or music: nothing to write, and no reason to
      // lose every part after it.
      if (f.tipo != "NadaReconhecido") {
        zuvo::sintWriteln("Ocorreu um erro ao tentar converter a parte " + std::to_string(parteAtual));
        zuvo::sintWriteln(
            "Isso pode acontecer caso a parte tenha um longo período de pausa na fala, pode ser "
            "necessário cortar usando um editor de áudio.");
        falaOutrasPartes(parteAtual);
        falaDetalhes(f);
        return;
      }
      semFala = true;
    }
    try {
      salvaTxt(" " + texto, pedido.novoCaminho, parteAtual);
    } catch (const std::exception& e) {
      zuvo::sintWriteln("O áudio foi convertido, mas não foi possível salvar o arquivo txt.");
      falaOutrasPartes(parteAtual);
      falaDetalhes(e);
      return;
    }
    transcritos::registra(pedido.novoCaminho);
    if (semFala) {
      zuvo::sintWriteln("Parte sem fala reconhecida");
    } else {
      zuvo::sintWriteln("Parte convertida");
      zuvo::sintClek();
    }
  }
  zuvo::sintWriteln("Todas as partes foram convertidas, e juntadas no arquivo:");
  zuvo::sintWriteln(pedido.novoCaminho);
}

void deUmaVez(const reconhecimento::Cliente& cliente, const Pedido& pedido, const Espera& espera) {
  reconhecimento::DadosDeAudio dados;
  try {
    dados = cliente.grava(pedido.leitura);
  } catch (const std::exception& e) {
    if (pedido.mp3) apaga(pedido.leitura);
    falaAudioIlegivel(e);
    return;
  }
  if (pedido.mp3) apaga(pedido.leitura);
  zuvo::sintWriteln("Áudio carregado com sucesso, tentando reconhecer voz");
  std::string texto;
  try {
    texto = cliente.reconhece(dados, pedido.idioma, acompanhamento(espera));
  } catch (const std::exception& e) {
    registraNoLog("Reconhecimento", e);
    zuvo::sintWriteln("Não foi possível converter o arquivo especificado para texto.");
    zuvo::sintWriteln(std::string("Mensagem de erro: ") + e.what());
    return;
  }
  zuvo::sintClek();
  try {
    salvaTxt(texto, pedido.novoCaminho, 0);
  } catch (const std::exception& e) {
    zuvo::sintWriteln("O áudio foi convertido, mas não foi possível salvar o arquivo txt.");
    falaDetalhes(e);
    return;
  }
  transcritos::registra(pedido.novoCaminho);
  zuvo::sintWriteln("Arquivo de texto gerado:");
  zuvo::sintWriteln(pedido.novoCaminho);
}

}  // namespace

void transcreve(const reconhecimento::Cliente& cliente, const Pedido& pedido, const Espera& espera) {
  long long tamanho;
  try {
    tamanho = audio::duracaoMs(pedido.leitura) - 1;
  } catch (const std::exception& e) {
    falaAudioIlegivel(e);
    return;
  }
  if (tamanho > kDuracaoDaParteMs) {
    emPartes(cliente, pedido, tamanho, espera);
  } else {
    deUmaVez(cliente, pedido, espera);
  }
}
