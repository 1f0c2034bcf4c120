#include "converter/transcricao.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <cerrno>
#include <string>

#include "audio/audio.h"
#include "comum/erro_sistema.h"
#include "comum/falha.h"
#include "console/zuvo.h"
#include "converter/estado.h"
#include "converter/progresso.h"
#include "converter/relato.h"
#include "converter/transcritos.h"
#include "converter/transcrito.h"

namespace {

using Relogio = std::chrono::steady_clock;

// What the user hears while the service works: a tick now and then, so
// silence never means "stuck"; Esc gives up, any other key is dropped so it
// cannot answer the next question by accident.
reconhecimento::Progresso esperaAudivel(const Espera& espera) {
  // Keys typed after the last look (a second Esc) are dropped when the wait
  // ends, that is when the last copy of the returned function goes.
  struct AoFimDescartaTeclas {
    ~AoFimDescartaTeclas() {
      try {
        zuvo::zuvoDescartaTeclas();
      } catch (...) {
      }
    }
  };
  auto aoFim = std::make_shared<AoFimDescartaTeclas>();
  auto proximo = std::make_shared<Relogio::time_point>(Relogio::now() + espera.intervaloDoTique);
  return [aoFim, proximo, intervalo = espera.intervaloDoTique] {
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
// it, whether or not the read succeeded. One cutter serves every part, so a
// compressed recording is decoded once from start to end.
reconhecimento::DadosDeAudio gravaParte(const reconhecimento::Cliente& cliente, const Pedido& pedido,
                                        audio::Cortador& cortador, long long inicio, long long fim) {
  // Never over a file the program did not make: a taken name gives the next free one.
  const std::string parte = cortador.corta(inicio, fim, pedido.audio + ".part");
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

// The record of how far this conversion got. Its failures cost a line in
// the log and the chance to pick up later, never the conversion.
class RegistroDeProgresso {
 public:
  explicit RegistroDeProgresso(const Pedido& pedido) : pedido_(pedido) {
    if (!estado::pastaSePossivel()) return;
    try {
      texto_ = estado::absoluto(pedido.novoCaminho);
      std::optional<progresso::Marca> gravacao = progresso::marcaDe(pedido.origem);
      if (!gravacao) throw Falha("ErroDeArquivo", pedido.origem + " não é um arquivo comum.");
      base_.gravacao = *gravacao;
      base_.resumoDaGravacao = progresso::resumoDaGravacao(pedido.origem);
      base_.idioma = pedido.idioma;
      base_.texto = texto_;
      if (pedido.mp3) base_.wav = progresso::marcaDe(pedido.leitura);
      ativo_ = true;
    } catch (const std::exception& e) {
      registraNoLog("Sem registro de progresso para " + pedido.novoCaminho, e);
    }
  }

  // The last part done by an earlier run of this very conversion, when its
  // record and the transcript both still hold; 0 otherwise.
  int parteAnterior() {
    if (!ativo_) return 0;
    try {
      std::optional<progresso::Registro> r = progresso::le(texto_);
      if (!r) return 0;
      existe_ = true;
      if (r->gravacao != base_.gravacao || r->resumoDaGravacao != base_.resumoDaGravacao ||
          r->idioma != base_.idioma)
        return 0;
      if (progresso::resumoDoInicio(pedido_.novoCaminho, r->tamanhoDoTexto) != r->resumoDoTexto) return 0;
      anterior_ = *r;
      return r->parte;
    } catch (const std::exception& e) {
      registraNoLog("Registro de progresso", e);
      return 0;
    }
  }

  // Back to what the earlier run had safely written: a run killed while
  // appending may have left part of the next part behind.
  void retoma() {
    if (::truncate(pedido_.novoCaminho.c_str(), static_cast<off_t>(anterior_.tamanhoDoTexto)) != 0)
      throw Falha("ErroDeArquivo", "Não foi possível retomar o arquivo " + pedido_.novoCaminho + ": " +
                                       textoDoErro(errno) + ".");
  }

  void parteFeita(int parte) {
    if (!ativo_) return;
    try {
      progresso::Registro r = base_;
      r.parte = parte;
      std::optional<progresso::Marca> texto = progresso::marcaDe(pedido_.novoCaminho);
      if (!texto) throw Falha("ErroDeArquivo", pedido_.novoCaminho + " sumiu.");
      r.tamanhoDoTexto = texto->tamanho;
      std::optional<std::string> resumo = progresso::resumoDoInicio(pedido_.novoCaminho, r.tamanhoDoTexto);
      if (!resumo) throw Falha("ErroDeArquivo", pedido_.novoCaminho + " mudou enquanto era lido.");
      r.resumoDoTexto = *resumo;
      progresso::grava(r);
      existe_ = true;
    } catch (const std::exception& e) {
      registraNoLog("Não foi possível registrar o progresso", e);
      ativo_ = false;
    }
  }

  void apaga() {
    if (!existe_) return;
    progresso::apaga(texto_);
    existe_ = false;
  }

  // Said after a failure report, when a later run can pick up from here.
  void indicaComoContinuar() const {
    if (existe_) zuvo::sintWriteln("Para continuar de onde parou, converta o mesmo arquivo de novo.");
  }

 private:
  const Pedido& pedido_;
  std::string texto_;
  progresso::Registro base_;
  progresso::Registro anterior_;
  bool ativo_ = false;
  bool existe_ = false;
};

enum class Resposta { Continua, Recomeca, Desiste };

Resposta perguntaSeContinua(int parte) {
  for (;;) {
    zuvo::sintWriteln("A conversão anterior deste arquivo parou depois da parte " + std::to_string(parte) +
                      ". Deseja continuar de onde parou?");
    zuvo::Tecla tecla = zuvo::sintReadKey();
    if (tecla == "s") return Resposta::Continua;
    if (tecla == "n") return Resposta::Recomeca;
    if (tecla == zuvo::ESC) return Resposta::Desiste;
    zuvo::sintWriteln("Opção inválida.");
  }
}

void emPartes(const reconhecimento::Cliente& cliente, const Pedido& pedido, long long tamanho,
              const Espera& espera) {
  zuvo::sintWriteln("Arquivo possui mais de 3 minutos, será dividido em partes menores.");
  RegistroDeProgresso registro(pedido);
  int parteAtual = 0;
  if (int anterior = registro.parteAnterior(); anterior > 0) {
    switch (perguntaSeContinua(anterior)) {
      case Resposta::Desiste:
        zuvo::sintWriteln("Conversão cancelada.");
        return;
      case Resposta::Recomeca:
        registro.apaga();
        break;
      case Resposta::Continua:
        try {
          registro.retoma();
        } catch (const std::exception& e) {
          zuvo::sintWriteln("O áudio foi convertido, mas não foi possível salvar o arquivo txt.");
          falaDetalhes(e);
          registro.indicaComoContinuar();
          return;
        }
        parteAtual = anterior;
        zuvo::sintWriteln("Continuando da parte " + std::to_string(anterior + 1));
        break;
    }
  } else {
    registro.apaga();  // one that no longer holds only misleads
  }
  std::unique_ptr<audio::Cortador> cortador;
  auto falhou = [&](const std::exception& e) {
    falaOutrasPartes(parteAtual);
    falaDetalhes(e);
    registro.indicaComoContinuar();
  };
  for (long long inicio = parteAtual * kDuracaoDaParteMs; inicio < tamanho; inicio += kDuracaoDaParteMs) {
    ++parteAtual;
    zuvo::sintWriteln("Convertendo a parte " + std::to_string(parteAtual));
    long long fim = std::min(inicio + kDuracaoDaParteMs, tamanho);
    reconhecimento::DadosDeAudio dados;
    try {
      if (!cortador) cortador = std::make_unique<audio::Cortador>(pedido.leitura);
      dados = gravaParte(cliente, pedido, *cortador, inicio, fim);
    } catch (const std::exception& e) {
      zuvo::sintWriteln("Não foi possível ler o arquivo de áudio.");
      falhou(e);
      return;
    }
    std::string texto;
    bool semFala = false;
    try {
      texto = cliente.reconhece(dados, pedido.idioma, esperaAudivel(espera));
    } catch (const Falha& f) {
      // A break in a lecture, or music: nothing to write, and no reason to
      // lose every part after it.
      if (f.tipo != "NadaReconhecido") {
        zuvo::sintWriteln("Ocorreu um erro ao tentar converter a parte " + std::to_string(parteAtual));
        zuvo::sintWriteln(
            "Isso pode acontecer caso a parte tenha um longo período de pausa na fala, pode ser "
            "necessário cortar usando um editor de áudio.");
        falhou(f);
        return;
      }
      semFala = true;
    }
    try {
      salvaTxt(" " + texto, pedido.novoCaminho, parteAtual);
    } catch (const std::exception& e) {
      zuvo::sintWriteln("O áudio foi convertido, mas não foi possível salvar o arquivo txt.");
      falhou(e);
      return;
    }
    transcritos::registra(pedido.novoCaminho);
    registro.parteFeita(parteAtual);
    if (semFala) {
      zuvo::sintWriteln("Parte sem fala reconhecida");
    } else {
      zuvo::sintWriteln("Parte convertida");
      zuvo::sintClek();
    }
  }
  registro.apaga();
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
    texto = cliente.reconhece(dados, pedido.idioma, esperaAudivel(espera));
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
