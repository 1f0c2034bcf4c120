#include "converter/preparacao.h"

#include <unistd.h>

#include <exception>
#include <optional>
#include <string>

#include "comum/log.h"
#include "console/zuvo.h"
#include "audio/audio.h"
#include "audio/leitor.h"
#include "converter/nomes.h"
#include "converter/relato.h"
#include "estado/origens.h"
#include "estado/pasta.h"
#include "estado/progresso.h"
#include "estado/transcritos.h"
#include "saida/legendas.h"

using comum::Falha;
using comum::TipoDeFalha;

namespace preparacao {

namespace {

// The extension in any case: "Aula.MP3" is an MP3 as much as "aula.mp3".
bool terminaEm(const std::string& texto, std::string_view fim) {
  return texto.size() >= fim.size() && nomes::minusculas(texto.substr(texto.size() - fim.size())) == fim;
}

// Converts the MP3 into a WAV beside it. A file already under the WAV's
// name is not ours to overwrite, so the conversion then takes a free name.
bool converteMp3(pedido::Pedido& pedido, const transcricao::Espera& espera) {
  pedido.mp3 = true;
  zuvo::sintWriteln("O arquivo está em MP3, convertendo para wav.");
  // An earlier run that stopped midway left its WAV for picking up where it
  // stopped; converting again would only give the same samples.
  if (std::optional<progresso::Registro> r = progresso::daGravacao(pedido.origem);
      r && r->wav && progresso::retratoDe(r->wav->caminho) == r->wav) {
    pedido.audio = pedido.leitura = r->wav->caminho;
    pedido.wavReaproveitado = true;
    zuvo::sintClek();
    zuvo::sintWriteln("Conversão concluída");
    return true;
  }
  std::string wav;
  try {
    wav = audio::mp3ParaWav(pedido.origem, pedido.nome.substr(0, pedido.nome.size() - 4) + ".wav",
                            transcricao::esperaAudivel(espera, [](double fracao) {
                              return transcricao::textoPorCento("Convertendo para wav", fracao);
                            }));
  } catch (const std::exception& e) {
    if (const auto* f = dynamic_cast<const Falha*>(&e); f && f->tipo == TipoDeFalha::Cancelado) {
      zuvo::sintWriteln("Conversão cancelada.");
      return false;
    }
    relato::falaFalha("Não foi possível converter o arquivo para wav.", e);
    return false;
  }
  pedido.audio = wav;
  pedido.leitura = wav;
  origens::registraWav(wav, pedido.origem);
  zuvo::sintClek();
  zuvo::sintWriteln("Conversão concluída");
  return true;
}

}  // namespace

bool tomaTravaDaGravacao(pedido::Pedido& pedido) {
  if (pedido.travaDaGravacao.tomada()) return true;
  transcritos::TravaDaGravacao trava = transcritos::travaDaGravacao(pedido.origem);
  if (trava.emUso) {
    zuvo::sintWriteln("Este arquivo já está sendo convertido em outra janela.");
    return false;
  }
  pedido.travaDaGravacao = std::move(trava.trava);
  return true;
}

std::optional<std::string> perguntaIdioma() {
  zuvo::sintWriteln("Selecione com as setas o idioma do áudio");
  zuvo::popupMenuCria(zuvo::whereX(), zuvo::whereY(), 7, 7, 1);
  for (const Idioma& idioma : idiomas) zuvo::popupMenuAdiciona("", std::string(idioma.entrada));
  int posicao = zuvo::popupMenuSeleciona();
  if (posicao < 1 || posicao > static_cast<int>(idiomas.size())) {
    zuvo::sintWriteln("Conversão cancelada.");
    return std::nullopt;
  }
  const Idioma& escolhido = idiomas[static_cast<size_t>(posicao - 1)];
  // Written, not said: the voice has just said it, and a screen reader reads it here.
  zuvo::writeln("Idioma: " + std::string(escolhido.entrada));
  return std::string(escolhido.tag);
}

bool preparaAudio(pedido::Pedido& pedido, const transcricao::Espera& espera) {
  if (terminaEm(pedido.nome, ".mp3")) {
    if (!converteMp3(pedido, espera)) return false;
  } else {
    pedido.audio = pedido.nome;
    pedido.leitura = pedido.origem;
  }
  // Before the menu, so nobody picks a language for a file that is no audio.
  try {
    audio::Leitor verifica(pedido.leitura);
  } catch (const std::exception& e) {
    relato::falaAudioIlegivel(e);
    if (pedido.mp3 && !pedido.wavReaproveitado) unlink(pedido.leitura.c_str());
    return false;
  }

  // Leaving from here on gives up this file; a WAV made for it is ours to remove.
  auto desiste = [&pedido] {
    if (pedido.mp3 && !pedido.wavReaproveitado) unlink(pedido.audio.c_str());
    return false;
  };
  if (pedido.idioma.empty()) {
    std::optional<std::string> idioma = perguntaIdioma();
    if (!idioma) return desiste();
    pedido.idioma = *idioma;
  }
  if (!tomaTravaDaGravacao(pedido)) return desiste();
  // What the recording is decides which files of ours it may write over.
  if (!transcricao::identifica(pedido.origem, pedido.identidade, espera)) return desiste();
  // From the typed name, so a WAV converted under a free name still gives
  // aula.txt; but never over a file that is not a transcript of ours from
  // this very recording.
  transcritos::Escolha escolha =
      transcritos::escolhe(nomes::caminhoDoTexto(pedido.nome), {pedido.origem, pedido.leitura}, pedido.identidade);
  pedido.novoCaminho = escolha.caminho;
  pedido.trava = std::move(escolha.trava);
  // The subtitles' name by the same rules, on its own: aula (1).txt may
  // well go with aula.srt.
  if (std::optional<legendas::Formato> formato = legendas::formatoDe(pedido.formatoDasLegendas)) {
    transcritos::Escolha dasLegendas = transcritos::escolhe(
        nomes::caminhoCom(pedido.nome, legendas::extensao(*formato)), {pedido.origem, pedido.leitura},
        pedido.identidade);
    pedido.legendas = dasLegendas.caminho;
    pedido.travaDasLegendas = std::move(dasLegendas.trava);
  }
  return true;
}

}  // namespace preparacao
