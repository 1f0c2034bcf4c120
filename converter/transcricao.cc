#include "converter/transcricao.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <queue>
#include <vector>
#include <optional>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "audio/audio.h"
#include "comum/duracao.h"
#include "comum/erro_sistema.h"
#include "comum/falha.h"
#include "comum/log.h"
#include "console/zuvo.h"
#include "converter/nomes.h"
#include "converter/relato.h"
#include "converter/retomada.h"
#include "estado/origens.h"
#include "estado/pasta.h"
#include "saida/legendas_arquivo.h"
#include "saida/retomavel.h"
#include "saida/transcrito.h"

using comum::Falha;
using comum::TipoDeFalha;
using comum::registraNoLog;
using comum::textoDoErro;

using Relogio = std::chrono::steady_clock;

namespace transcricao {

using pedido::Pedido;
using relato::falaAudioIlegivel;
using relato::falaDetalhes;

// A tick now and then, so silence never means "stuck"; Esc gives up, the
// space bar says where things stand, any other key is dropped so it cannot
// answer the next question by accident.
Aguarda esperaAudivel(const Espera& espera, Situacao situacao) {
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
  zuvo::zuvoTeclasQueCortaram();  // those of before the wait ask nothing of it
  return [aoFim, proximo, intervalo = espera.intervaloDoTique, aoCancelar = espera.aoCancelar,
          situacao = std::move(situacao)](double fracao) {
    // A space that cut a message said meanwhile ("Parte convertida") asked
    // for where things stand all the same.
    bool responde = false;
    for (const zuvo::Tecla& t : zuvo::zuvoTeclasQueCortaram()) responde = responde || (t == " " && situacao);
    for (zuvo::Tecla t = zuvo::zuvoLeTeclaSeHouver(); !t.empty(); t = zuvo::zuvoLeTeclaSeHouver()) {
      if (t == zuvo::ESC) {
        if (aoCancelar) aoCancelar();
        return false;
      }
      if (t == " " && situacao) responde = true;
    }
    if (responde) {
      // The answer takes the tick's place; the next tick comes a full
      // interval after it, never over it.
      zuvo::sintWriteln(situacao(fracao));
      *proximo = Relogio::now() + intervalo;
    } else if (Relogio::now() >= *proximo) {
      zuvo::zuvoTique();
      *proximo = Relogio::now() + intervalo;
    }
    return true;
  };
}

std::string textoPorCento(const std::string& oQue, double fracao) {
  if (fracao < 0) return oQue + ".";
  const int p = static_cast<int>(std::clamp(fracao, 0.0, 1.0) * 100);
  return oQue + ": " + std::to_string(p) + " por cento.";
}

std::string textoDoQueFalta(std::chrono::seconds falta) {
  const long long s = falta.count();
  if (s < 60) return "Falta menos de um minuto.";
  const long long minutos = (s + 30) / 60;  // "cerca de": the nearest minute
  if (minutos == 1) return "Falta cerca de 1 minuto.";
  if (minutos < 60) return "Faltam cerca de " + std::to_string(minutos) + " minutos.";
  return "Faltam cerca de " + comum::porExtenso(minutos * 60) + ".";
}

Ritmo::Ritmo(std::chrono::milliseconds audio, int simultaneos)
    : audioMs_(static_cast<double>(audio.count())), simultaneos_(std::max(simultaneos, 1)) {}

void Ritmo::pedaco(const reconhecimento::PedacoNoServico& p) {
  const auto chave = std::make_pair(p.parte, p.pedaco);
  if (!p.respondido) {
    emVoo_[chave] = {Relogio::now(), static_cast<double>(p.audio.count())};
    return;
  }
  const auto it = emVoo_.find(chave);
  if (it == emVoo_.end()) return;
  respondidoMs_ += it->second.second;
  esperadoMs_ += std::chrono::duration<double, std::milli>(Relogio::now() - it->second.first).count();
  ++respondidos_;
  emVoo_.erase(it);
}

std::optional<std::chrono::milliseconds> Ritmo::falta() const {
  if (respondidos_ == 0) return std::nullopt;
  using Ms = std::chrono::duration<double, std::milli>;
  // Audio one request slot gets through per millisecond.
  const double porMs = respondidoMs_ / std::max(esperadoMs_, 1.0);
  const auto agora = Relogio::now();
  // When each slot is free again, in milliseconds from now: its piece in
  // flight done at this pace (a late one any moment now).
  std::priority_queue<double, std::vector<double>, std::greater<double>> vagas;
  double fim = 0, emVoo = 0, enviado = respondidoMs_;
  for (const auto& [chave, voo] : emVoo_) {
    const double livre = std::max(0.0, voo.second / porMs - Ms(agora - voo.first).count());
    vagas.push(livre);
    fim = std::max(fim, livre);
    emVoo += voo.second;
  }
  enviado += emVoo;
  while (static_cast<int>(vagas.size()) < simultaneos_) vagas.push(0);
  // The audio not yet sent goes in pieces like those sent so far, each to
  // the slot free first: near the end slots stand idle, as they will.
  const double pedaco = std::max(enviado / static_cast<double>(respondidos_ + emVoo_.size()), 1000.0);
  for (double resta = audioMs_ - respondidoMs_ - emVoo; resta > 0; resta -= pedaco) {
    const double livre = vagas.top() + std::min(pedaco, resta) / porMs;
    vagas.pop();
    vagas.push(livre);
    fim = std::max(fim, livre);
  }
  return std::chrono::milliseconds(std::llround(fim));
}

namespace {

void apaga(const std::string& caminho) {
  if (unlink(caminho.c_str()) != 0 && errno != ENOENT) {
    // Only an intermediate file of ours: worth a line in the log, not the request.
    registraNoLog("Não foi possível apagar " + caminho,
                  Falha(TipoDeFalha::ErroDeArquivo, textoDoErro(errno)));
  }
}

// The part goes from the recording straight into the request, never
// through a file of its own. One cutter serves every part, so a compressed
// recording is decoded once from start to end.
reconhecimento::DadosDeAudio gravaParte(const reconhecimento::Cliente& cliente, audio::Cortador& cortador,
                                        long long inicio, long long fim) {
  audio::Leitor trecho = cortador.trecho(inicio, fim);
  return cliente.grava(trecho);
}

// Esc during a wait: the user's choice, told as such and not as a failure.
bool cancelado(const std::exception& e) {
  const auto* f = dynamic_cast<const Falha*>(&e);
  return f && f->tipo == TipoDeFalha::Cancelado;
}

// The one failure the user can mend at once, from inside the program.
void avisaSeFaltouChave(const Espera& espera, const std::exception& e) {
  const auto* f = dynamic_cast<const Falha*>(&e);
  if (f && f->tipo == TipoDeFalha::ChaveAusente && espera.aoFaltarChave) espera.aoFaltarChave();
}

void falaOutrasPartes(int parteAtual) {
  if (parteAtual > 1) zuvo::sintWriteln("As outras partes foram convertidas e salvas.");
}

// Once per conversion, so the user does not trust a vocabulary that was not used.
void falaFrasesNaoUsadas(bool frasesNaoUsadas, bool& dito) {
  if (!frasesNaoUsadas || dito) return;
  dito = true;
  zuvo::sintWriteln("O Google não usou o arquivo de frases nesta conversão (tempo esgotado).");
}

// The name the transcript was chosen from, so that a name taken meanwhile
// gives the next of the same series.
transcrito::Escritor escritorDe(const Pedido& pedido, const std::optional<origens::Gravacao>& gravacao) {
  return transcrito::Escritor(pedido.novoCaminho, nomes::caminhoDoTexto(pedido.nome), {pedido.origem, pedido.leitura},
                              gravacao);
}

// Likewise for the subtitle file, whose series its format's extension gives.
transcrito::Escritor escritorDasLegendas(const Pedido& pedido, const std::optional<origens::Gravacao>& gravacao) {
  const std::string desejado =
      nomes::caminhoCom(pedido.nome, legendas::extensao(legendas::formatoDoCaminho(pedido.legendas)));
  return transcrito::Escritor(pedido.legendas, desejado, {pedido.origem, pedido.leitura}, gravacao);
}

retomavel::Conversao conversaoDe(const Pedido& pedido) {
  return {pedido.origem, pedido.leitura, pedido.mp3, pedido.idioma, pedido.novoCaminho, pedido.legendas,
          pedido.formatoDasLegendas};
}

// A wait of the service, for the client: no fraction to give.
reconhecimento::Progresso doCliente(Aguarda aguarda) {
  return [aguarda = std::move(aguarda)] { return aguarda(-1); };
}

Fim emPartes(const reconhecimento::Cliente& cliente, const Pedido& pedido, long long tamanho, const Espera& espera,
             reconhecimento::Cobranca& cobranca, const std::optional<origens::Gravacao>& gravacao) {
  zuvo::sintWriteln("Arquivo possui mais de 3 minutos, será dividido em partes menores.");
  const int partes = static_cast<int>((tamanho + kDuracaoDaParteMs - 1) / kDuracaoDaParteMs);
  retomavel::Progresso registro(conversaoDe(pedido), partes, gravacao);
  retomavel::Arquivo escritor(escritorDe(pedido, gravacao), &registro, retomavel::Qual::Texto);
  int parteAtual = 0;
  std::optional<legendas::Arquivo> comLegendas;
  if (!pedido.legendas.empty()) comLegendas.emplace(escritorDasLegendas(pedido, gravacao), &registro);
  // Both files must be exactly as that run left them.
  const int anterior = registro.parteAnterior();
  if (anterior > 0) {
    switch (retomada::perguntaSeContinua(anterior)) {
      case retomada::Decisao::Desiste:
        zuvo::sintWriteln("Conversão cancelada.");
        return Fim::Cancelado;
      case retomada::Decisao::Recomeca:
        registro.recomeca();
        break;  // the record gives way at the first write, not before: until then it vouches for the files
      case retomada::Decisao::Continua:
        try {
          escritor.retoma();
        } catch (const std::exception& e) {
          zuvo::sintWriteln("O áudio foi convertido, mas não foi possível salvar o arquivo txt.");
          falaDetalhes(e);
          retomada::indicaComoContinuar(registro);
          return Fim::Falhou;
        }
        if (comLegendas) {
          try {
            comLegendas->retoma();
          } catch (const std::exception& e) {
            zuvo::sintWriteln("O áudio foi convertido, mas não foi possível salvar o arquivo de legendas.");
            falaDetalhes(e);
            retomada::indicaComoContinuar(registro);
            return Fim::Falhou;
          }
        }
        parteAtual = anterior;
        zuvo::sintWriteln("Continuando da parte " + std::to_string(anterior + 1));
        break;
    }
  }
  auto falhou = [&](const std::exception& e) {
    falaOutrasPartes(parteAtual);
    falaDetalhes(e);
    retomada::indicaComoContinuar(registro);
  };
  auto cancelou = [&] {
    zuvo::sintWriteln("Conversão cancelada.");
    falaOutrasPartes(parteAtual);
    retomada::indicaComoContinuar(registro);
  };
  if (parteAtual < partes) {
    ++parteAtual;
    zuvo::sintWriteln("Convertendo a parte " + std::to_string(parteAtual));
    // The pace of the service on this run's audio, for the space bar's estimate.
    Ritmo ritmo(std::chrono::milliseconds(tamanho - (parteAtual - 1) * kDuracaoDaParteMs),
                cliente.configuracao().pedidosSimultaneos);
    int feitasAgora = 0;  // parts of this run handed over, so the next is the one awaited
    // One wait for the whole conversion: the tick keeps its pace across parts.
    Aguarda aguarda = esperaAudivel(espera, [&](double) {
      std::string texto = "Parte " + std::to_string(parteAtual) + " de " + std::to_string(partes) + ".";
      if (const std::optional<std::chrono::milliseconds> falta = ritmo.falta())
        texto += " " + textoDoQueFalta(std::chrono::duration_cast<std::chrono::seconds>(*falta));
      return texto;
    });
    // The parts go from the recording straight into the requests, read
    // ahead only as far as free request slots reach; one cutter serves
    // every part, so a compressed recording is decoded once from start to
    // end (skipping to where an earlier run stopped decodes all before it).
    std::unique_ptr<audio::Cortador> cortador;
    long long proximoInicio = (parteAtual - 1) * kDuracaoDaParteMs;
    auto proxima = [&]() -> std::optional<reconhecimento::DadosDeAudio> {
      if (proximoInicio >= tamanho) return std::nullopt;
      const long long inicio = proximoInicio, fim = std::min(inicio + kDuracaoDaParteMs, tamanho);
      proximoInicio = fim;
      if (!cortador) cortador = std::make_unique<audio::Cortador>(pedido.leitura, aguarda);
      return gravaParte(cliente, *cortador, inicio, fim);
    };
    bool naoSalvou = false;
    bool frasesDitas = false;
    // The one place a finished part is written: in order, each synced and
    // recorded for resuming before the next.
    auto escreve = [&](const reconhecimento::ParteReconhecida& parte) {
      try {
        escritor.acrescenta(" " + parte.texto);
      } catch (const std::exception& e) {
        zuvo::sintWriteln("O áudio foi convertido, mas não foi possível salvar o arquivo txt.");
        falhou(e);
        naoSalvou = true;
        return false;
      }
      if (comLegendas) {
        try {
          // The part's words, from the part's start, at its place in the recording.
          comLegendas->acrescenta(parte.palavras, (parteAtual - 1) * kDuracaoDaParteMs);
        } catch (const std::exception& e) {
          zuvo::sintWriteln("O áudio foi convertido, mas não foi possível salvar o arquivo de legendas.");
          falhou(e);
          naoSalvou = true;
          return false;
        }
      }
      registro.parteFeita(parteAtual);
      // A break in a lecture, or music: nothing to write, and no reason to
      // lose every part after it.
      if (parte.texto.empty()) {
        zuvo::sintWriteln("Parte sem fala reconhecida");
      } else {
        zuvo::sintWriteln("Parte convertida");
        zuvo::sintClek();
      }
      falaFrasesNaoUsadas(parte.frasesNaoUsadas, frasesDitas);
      ++feitasAgora;
      if (parteAtual < partes) {
        ++parteAtual;
        zuvo::sintWriteln("Convertendo a parte " + std::to_string(parteAtual));
      }
      return true;
    };
    std::optional<reconhecimento::FalhaDaParte> falha;
    try {
      falha = cliente.reconhecePartes(proxima, pedido.idioma, escreve, doCliente(aguarda), &cobranca,
                                      [&ritmo](const reconhecimento::PedacoNoServico& p) { ritmo.pedaco(p); });
    } catch (const std::exception& e) {
      if (cancelado(e)) {
        cancelou();
        return Fim::Cancelado;
      }
      // Whatever else stopped the run (memory, the network library) is told
      // as the failure of the part awaited: the parts before it are saved.
      falha = reconhecimento::FalhaDaParte{feitasAgora, std::current_exception(), false};
    }
    if (naoSalvou) return Fim::Falhou;
    if (falha) {
      try {
        std::rethrow_exception(falha->falha);
      } catch (const std::exception& e) {
        if (falha->naLeitura) {
          zuvo::sintWriteln("Não foi possível ler o arquivo de áudio.");
        } else {
          zuvo::sintWriteln("Ocorreu um erro ao tentar converter a parte " + std::to_string(parteAtual));
          // Only the audio can be mended in an audio editor.
          if (reconhecimento::podeSerDoAudio(e))
            zuvo::sintWriteln(
                "Isso pode acontecer caso a parte tenha um longo período de pausa na fala, pode ser "
                "necessário cortar usando um editor de áudio.");
        }
        falhou(e);
        avisaSeFaltouChave(espera, e);
      }
      return Fim::Falhou;
    }
  }
  registro.apaga();
  escritor.termina();
  if (comLegendas) comLegendas->termina();
  zuvo::sintWriteln("Todas as partes foram convertidas, e juntadas no arquivo:");
  zuvo::sintWritelnNome("", escritor.caminho());  // a name to be typed from what is heard
  if (comLegendas) {
    zuvo::sintWriteln("Arquivo de legendas gerado:");
    zuvo::sintWritelnNome("", comLegendas->caminho());
  }
  return Fim::Convertido;
}

Fim deUmaVez(const reconhecimento::Cliente& cliente, const Pedido& pedido, const Espera& espera,
             reconhecimento::Cobranca& cobranca, const std::optional<origens::Gravacao>& gravacao) {
  reconhecimento::DadosDeAudio dados;
  try {
    dados = cliente.grava(pedido.leitura);
  } catch (const std::exception& e) {
    if (pedido.mp3) apaga(pedido.leitura);
    falaAudioIlegivel(e);
    return Fim::Falhou;
  }
  if (pedido.mp3) apaga(pedido.leitura);
  zuvo::sintWriteln("Áudio carregado com sucesso, tentando reconhecer voz");
  std::string texto;
  std::vector<reconhecimento::Palavra> palavras;
  bool frasesNaoUsadas = false;
  try {
    auto reconhecido = cliente.reconheceComPalavras(
        dados, pedido.idioma,
        doCliente(esperaAudivel(espera, [](double) { return std::string("Parte 1 de 1."); })), &cobranca);
    texto = std::move(reconhecido.texto);
    palavras = std::move(reconhecido.palavras);
    frasesNaoUsadas = reconhecido.frasesNaoUsadas;
  } catch (const std::exception& e) {
    if (cancelado(e)) {
      zuvo::sintWriteln("Conversão cancelada.");
      return Fim::Cancelado;
    }
    registraNoLog("Reconhecimento", e);
    zuvo::sintWriteln("Não foi possível converter o arquivo especificado para texto.");
    zuvo::sintWriteln(std::string("Mensagem de erro: ") + e.what());
    avisaSeFaltouChave(espera, e);
    return Fim::Falhou;
  }
  zuvo::sintClek();
  bool frasesDitas = false;
  falaFrasesNaoUsadas(frasesNaoUsadas, frasesDitas);
  transcrito::Escritor escritor = escritorDe(pedido, gravacao);
  try {
    escritor.acrescenta(texto);
  } catch (const std::exception& e) {
    zuvo::sintWriteln("O áudio foi convertido, mas não foi possível salvar o arquivo txt.");
    falaDetalhes(e);
    return Fim::Falhou;
  }
  zuvo::sintWriteln("Arquivo de texto gerado:");
  zuvo::sintWritelnNome("", escritor.caminho());  // a name to be typed from what is heard
  if (pedido.legendas.empty()) {
    escritor.termina();
    return Fim::Convertido;
  }
  legendas::Arquivo comLegendas(escritorDasLegendas(pedido, gravacao));
  try {
    comLegendas.acrescenta(palavras, 0);
  } catch (const std::exception& e) {
    // The text stays, unfinished: what the settings ask for is not all there.
    zuvo::sintWriteln("O áudio foi convertido, mas não foi possível salvar o arquivo de legendas.");
    falaDetalhes(e);
    return Fim::Falhou;
  }
  escritor.termina();
  comLegendas.termina();
  zuvo::sintWriteln("Arquivo de legendas gerado:");
  zuvo::sintWritelnNome("", comLegendas.caminho());
  return Fim::Convertido;
}

}  // namespace

bool identifica(const std::string& origem, std::optional<origens::Gravacao>& identidade, const Espera& espera) {
  if (identidade || !estado::pastaSePossivel()) return true;
  try {
    identidade = origens::identidade(
        origem, esperaAudivel(espera, [](double fracao) { return textoPorCento("Lendo a gravação", fracao); }));
  } catch (const std::exception& e) {
    if (cancelado(e)) {
      zuvo::sintWriteln("Conversão cancelada.");
      return false;
    }
    registraNoLog("Não foi possível ler " + origem + " para saber que gravação é", e);
  }
  return true;
}

Resultado transcreve(const reconhecimento::Cliente& cliente, const Pedido& pedido, const Espera& espera) {
  Resultado resultado;
  auto lendo = [](double fracao) { return textoPorCento("Lendo a gravação", fracao); };
  long long tamanho;
  try {
    // A compressed recording is decoded whole to be measured: minutes for
    // a long one, so it is a wait like the service's.
    tamanho = audio::duracaoMs(pedido.leitura, esperaAudivel(espera, lendo)) - 1;
  } catch (const std::exception& e) {
    if (cancelado(e)) {
      zuvo::sintWriteln("Conversão cancelada.");
      resultado.fim = Fim::Cancelado;
      return resultado;
    }
    falaAudioIlegivel(e);
    return resultado;
  }
  std::optional<origens::Gravacao> gravacao = pedido.identidade;
  if (!identifica(pedido.origem, gravacao, espera)) {
    resultado.fim = Fim::Cancelado;
    return resultado;
  }
  resultado.fim = tamanho > kDuracaoDaParteMs ? emPartes(cliente, pedido, tamanho, espera, resultado.cobranca, gravacao)
                                              : deUmaVez(cliente, pedido, espera, resultado.cobranca, gravacao);
  return resultado;
}

void falaTempoCobrado(const reconhecimento::Cobranca& cobranca) {
  if (!cobranca.informada) return;
  const long long ms = cobranca.tempo.count();
  // Rounded up: the bill is never said smaller than it is.
  const std::string frase = "Tempo de áudio cobrado pelo Google: " + comum::porExtenso((ms + 999) / 1000);
  std::string segundos = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    std::string fracao = std::to_string(1000 + ms % 1000).substr(1);
    while (fracao.back() == '0') fracao.pop_back();
    segundos += "," + fracao;
  }
  std::fprintf(stderr, "%s (%s s)\n", frase.c_str(), segundos.c_str());
  std::fflush(stderr);
  zuvo::sintWriteln(frase);
}

}  // namespace transcricao
