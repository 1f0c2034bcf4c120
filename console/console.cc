// The real speech console: a window on the controlling terminal, speech
// through the back-end the settings pick (voz.h), sound through PulseAudio
// or ALSA. criaComponenteReal (declared in _zuvo.h) and criaComponenteSobre
// (console_terminal.h) live here; the terminal's mode is put back on every
// way out. With no voice of its own the console leaves the screen to a
// screen reader: nothing is cleared or drawn over, and menus are lines.
#include "console/console_terminal.h"

#include <cstdlib>
#include <functional>
#include <optional>
#include <utility>
#include <utf8proc.h>

#include "comum/utf8.h"
#include "console/_zuvo.h"
#include "console/menu.h"
#include "console/script.h"
#include "console/soletra.h"
#include "console/teclas.h"
#include "console/tela.h"
#include "console/terminal.h"
#include "console/voz.h"

namespace _zuvo {

namespace {

// Ctrl+U, as in a shell: the whole line goes.
const std::string kApagaLinha = "\x15";
const std::string kLinhaApagada = "Linha apagada.";

const std::string kCima("\0\x48", 2), kBaixo("\0\x50", 2), kHome("\0\x47", 2), kEnd("\0\x4f", 2),
    kPageUp("\0\x49", 2), kPageDown("\0\x51", 2);

// Where the last user-perceived character of `texto` starts, so Backspace
// takes a letter together with its accent.
std::size_t inicioDoUltimoGrafema(const std::string& texto) {
  std::size_t inicio = 0;
  utf8proc_int32_t anterior = -1;
  utf8proc_int32_t estado = 0;
  comum::paraCadaCaractere(texto, [&](utf8proc_int32_t cp, std::string_view bytes) {
    const auto i = static_cast<std::size_t>(bytes.data() - texto.data());
    if (cp < 0) {
      inicio = i;
      anterior = -1;
      return;
    }
    if (anterior < 0 || utf8proc_grapheme_break_stateful(anterior, cp, &estado)) inicio = i;
    anterior = cp;
  });
  return inicio;
}

// `antes`, the names joined by ", ", `depois`; the names as they are said
// when `falados`.
std::string comNomes(const std::string& antes, const std::vector<std::string>& nomes, const std::string& depois,
                     bool falados) {
  std::string linha = antes;
  for (std::size_t i = 0; i < nomes.size(); ++i) linha += (i ? ", " : "") + (falados ? falaDeNome(nomes[i]) : nomes[i]);
  return linha + depois;
}

class ConsoleDeTerminal : public Componente {
 public:
  ConsoleDeTerminal(std::function<FdsDoTerminal()> abre, std::unique_ptr<Voz> voz, bool paraLeitorDeTela)
      : abre_(std::move(abre)), voz_(std::move(voz)), paraLeitorDeTela_(paraLeitorDeTela) {}
  ~ConsoleDeTerminal() override {
    if (term_) aoAvisarNaTela(nullptr);
  }

  void sintInic(int, const std::string&) override { garante(); }

  void setWindowTitle(const std::string& titulo) override {
    garante();
    std::string limpo;
    for (char c : titulo) {
      if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) limpo += c;
    }
    term_->envia("\x1b]0;" + limpo + "\x07");
  }

  void sintWrite(const std::string& texto) override {
    comecaMensagem();
    mostra(texto);
    fala(texto);
  }
  void sintWriteln(const std::string& texto) override {
    comecaMensagem();
    mostra(texto + "\n");
    fala(texto);
  }
  void sintWritelnNomes(const std::string& antes, const std::vector<std::string>& nomes,
                        const std::string& depois) override {
    comecaMensagem();
    mostra(comNomes(antes, nomes, depois, false) + "\n");
    fala(comNomes(antes, nomes, depois, true));
  }
  void write(const std::string& texto) override { mostra(texto); }
  void writeln(const std::string& texto) override { mostra(texto + "\n"); }
  void sintSoletra(const std::string& texto) override {
    comecaMensagem();
    mostra(texto + "\n");
    voz_->soletra(texto, interrompe_);
    mostraAvisos();
  }

  std::string sintReadln() override { return sintReadlnCompletando({}); }
  std::string sintReadlnCompletando(const Completador& completa) override;
  std::string sintReadKey() override { return leByte(true); }
  std::string readKey() override { return leByte(false); }
  void sintClek() override { voz_->clique(); }

  void sintFim() override {
    if (!term_ || !term_->cru()) return;
    if (tela_->x() > 0) mostra("\n");  // the shell's prompt starts on a line of its own
    term_->restaura();
  }

  int whereX() override {
    garante();
    return tela_->x() + 1;
  }
  int whereY() override {
    garante();
    return tela_->y() + 1;
  }

  void popupMenuCria(int coluna, int linha, int, int, int) override {
    garante();
    menu_ = Menu{coluna, linha, {}, {}};
    // Where the cursor stood, so the box can make way for what is written before it opens.
    menuLinha_ = tela_->y();
    menuRolagens_ = tela_->rolagens();
  }
  void popupMenuAdiciona(const std::string&, const std::string& texto) override {
    menu_.entradas.push_back(texto);
    menu_.nomes.push_back(false);
  }
  void popupMenuAdicionaNome(const std::string&, const std::string& texto) override {
    menu_.entradas.push_back(texto);
    menu_.nomes.push_back(true);
  }
  int popupMenuSeleciona() override;

  std::string executaScript(const std::string& nomeArq, const std::string&,
                            const FuncaoExterna& funcao, int, const std::string&) override {
    return executaScriptEm(*this, nomeArq, funcao);
  }

  void clrScr() override {
    garante();
    // What a screen reader has read stays; the next text starts a line.
    if (paraLeitorDeTela_) {
      if (tela_->x() > 0) mostra("\n");
      return;
    }
    term_->envia(tela_->limpa());
  }

  void sintTique() override { voz_->tique(); }

  std::string leTeclaSeHouver() override {
    garante();
    if (!aEntregar_.empty()) {
      std::string resto = std::move(aEntregar_);
      aEntregar_.clear();
      return resto;
    }
    std::optional<std::string> tecla = teclas_->leTeclaSeHouver();
    return tecla ? *tecla : "";
  }

  void descartaTeclas() override {
    garante();
    aEntregar_.clear();
    while (teclas_->leTeclaSeHouver()) {
    }
  }

  std::optional<std::string> leSegredo() override;

  std::vector<std::string> teclasQueCortaram() override { return std::exchange(cortaram_, {}); }

 private:
  // Opens the terminal on first use; takes raw mode back after sintFim; and
  // follows a change of the window's size.
  void garante() {
    if (!term_) {
      const FdsDoTerminal fds = abre_();
      term_ = std::make_unique<Terminal>(fds.entrada, fds.saida, fds.proprios);
      teclas_.emplace(fds.entrada);
      int colunas, linhas;
      term_->tamanho(colunas, linhas);
      tela_.emplace(colunas, linhas, paraLeitorDeTela_);
      term_->entraModoCru();
      // A fresh window, so the model starts true; a screen reader's user
      // keeps what was there, and the model knows only what comes after.
      if (!paraLeitorDeTela_) term_->envia(tela_->limpa());
      mostraAvisos();
      aoAvisarNaTela([this] { avisouAgora_ |= mostraAvisos(); });
      return;
    }
    if (!term_->cru()) term_->entraModoCru();
    if (Terminal::mudouDeTamanho()) {
      int colunas, linhas;
      term_->tamanho(colunas, linhas);
      tela_->redimensiona(colunas, linhas);
    }
    mostraAvisos();
  }

  // What the voice had to tell the user (that it fell silent or changed,
  // and why), on a line of its own, as soon as it is known; false when
  // there was nothing.
  bool mostraAvisos() {
    const std::string avisos = avisoParaATela();
    if (avisos.empty()) return false;
    ++escritas_;
    term_->envia(tela_->escreve((tela_->x() > 0 ? "\n" : "") + avisos));
    return true;
  }

  // A notice shown while a line is typed: the line again under it.
  void mostraAvisosNaLinha(const std::string& linha) {
    const bool mostrou = mostraAvisos() || avisouAgora_;
    avisouAgora_ = false;
    if (mostrou) mostra(linha);
  }

  // A key pressed while an earlier message was spoken cut that message;
  // it was meant for nothing else, so this message is heard whole. Keys
  // typed during (or after) this one stay for the read that follows. The
  // rest of an extended key already half read is kept.
  void comecaMensagem() {
    garante();
    while (std::optional<std::string> t = teclas_->leTeclaSeHouver()) {
      // A few are enough for whoever asks; the rest of a burst is noise.
      if (cortaram_.size() < 16) cortaram_.push_back(std::move(*t));
    }
  }

  void mostra(const std::string& texto) {
    garante();
    ++escritas_;
    term_->envia(tela_->escreve(texto));
  }

  // Says `texto`, and keeps it as what a key read next answers: said
  // again should the sound have been out.
  void fala(const std::string& texto) {
    garante();
    voz_->fala(semCaminhosDoPrograma(texto), interrompe_);
    ultimaFala_ = texto;
    ultimaSemSom_ = voz_->semSom();
    mostraAvisos();
  }

  // The next key. A question or prompt said while the sound was out is not
  // left waiting in silence: meanwhile the sound is looked at (off this
  // thread, every few seconds), and once it is back what was said last is
  // said again.
  std::optional<std::string> proximaTecla() {
    while (ultimaSemSom_ && !teclas_->pendente()) {
      if (voz_->somVoltou()) {
        fala(std::string(ultimaFala_));
        // Nothing to play (an empty message): nothing more to wait for.
        if (voz_->somVoltou()) break;
        continue;
      }
      // Heard after all (the sound was only slow), or a key first.
      const int sinal = voz_->semSom() ? voz_->sinalDoSom() : -1;
      mostraAvisos();
      if (sinal < 0 || teclas_->aguarda(sinal)) break;
    }
    ultimaFala_.clear();
    ultimaSemSom_ = false;
    return teclas_->leTecla();
  }

  void falaTecla(const std::string& tecla) {
    const std::string nome = nomeDaTecla(tecla);
    if (nome.empty()) voz_->soletra(tecla, interrompe_);
    else voz_->fala(nome, interrompe_);
    mostraAvisos();
  }

  std::string leByte(bool falar) {
    garante();
    if (!aEntregar_.empty()) {  // the rest of a key already spoken
      std::string b = aEntregar_.substr(0, 1);
      aEntregar_.erase(0, 1);
      return b;
    }
    std::optional<std::string> tecla = proximaTecla();
    if (!tecla) terminaPorFimDaEntrada();
    aEntregar_ = tecla->substr(1);
    if (falar) falaTecla(*tecla);
    return tecla->substr(0, 1);
  }

  // Nobody is left to answer: end as a finished run does.
  [[noreturn]] void terminaPorFimDaEntrada() {
    term_->restaura();
    std::exit(0);
  }

  std::function<FdsDoTerminal()> abre_;
  std::unique_ptr<Voz> voz_;
  std::unique_ptr<Terminal> term_;
  std::optional<LeitorDeTeclas> teclas_;
  std::optional<Tela> tela_;
  std::string aEntregar_;
  const bool paraLeitorDeTela_;
  std::size_t escritas_ = 0;  // texts shown so far, to tell whether the cursor left a line
  bool avisouAgora_ = false;  // a notice was shown while the voice spoke
  std::vector<std::string> cortaram_;  // dropped as a message began (teclasQueCortaram)
  std::string ultimaFala_;    // said since the last key was read
  bool ultimaSemSom_ = false; // and not heard: the sound was out
  Menu menu_;
  int menuLinha_ = 0, menuRolagens_ = 0;
  // A key pressed while speaking cuts the speech short and stays queued
  // until the next message starts, or a read takes it.
  Interrompe interrompe_ = [this] { return teclas_ && teclas_->pendente(); };
};

std::string ConsoleDeTerminal::sintReadlnCompletando(const Completador& completa) {
  garante();
  aEntregar_.clear();  // half a key left unread does not belong to the line
  avisouAgora_ = false;
  std::string linha;
  Completador repetir;  // what a Tab right after the last one does
  for (;;) {
    std::optional<std::string> tecla = proximaTecla();
    if (!tecla) return "";
    const std::string& t = *tecla;
    Completador deNovo = std::move(repetir);
    repetir = nullptr;
    if (t == "\r") {
      mostra("\n");
      return linha;
    }
    if (t == "\b") {
      if (linha.empty()) {
        voz_->clique();
        continue;
      }
      const std::size_t inicio = inicioDoUltimoGrafema(linha);
      const std::string apagado = linha.substr(inicio);
      linha.erase(inicio);
      term_->envia(tela_->apaga(larguraDe(apagado)));
      voz_->soletra(apagado, interrompe_);
      mostraAvisosNaLinha(linha);
      continue;
    }
    if (t == kApagaLinha) {
      if (linha.empty()) {
        voz_->clique();
        continue;
      }
      term_->envia(tela_->apaga(larguraDe(linha)));
      linha.clear();
      fala(kLinhaApagada);
      continue;
    }
    if (t == "\t" && completa) {
      const std::size_t antes = escritas_;
      Completacao c = deNovo ? deNovo(linha) : completa(linha);
      garante();  // the program may have spoken or shown a menu meanwhile
      // Something shown meanwhile took the cursor away from the line.
      const bool longe = escritas_ != antes;
      if (c.som) voz_->clique();
      if (!c.avisos.empty()) {
        std::string tela = tela_->x() > 0 ? "\n" : "";
        for (const AvisoDeCompletacao& a : c.avisos) tela += comNomes(a.antes, a.nomes, a.depois, false) + "\n";
        mostra(tela + c.linha);
        for (const AvisoDeCompletacao& a : c.avisos)
          fala(comNomes(a.antes, a.falados.empty() ? a.nomes : a.falados, a.depois, true));
      } else if (longe) {
        mostra((tela_->x() > 0 ? "\n" : "") + c.linha);
      } else if (c.linha != linha) {
        if (c.linha.compare(0, linha.size(), linha) == 0) {
          mostra(c.linha.substr(linha.size()));
        } else {
          term_->envia(tela_->apaga(larguraDe(linha)));
          mostra(c.linha);
        }
      }
      linha = c.linha;
      if (c.falaLinha) fala(falaDeNome(linha));
      if (c.aceita) {
        mostra("\n");
        return linha;
      }
      mostraAvisosNaLinha(linha);
      repetir = std::move(c.aoRepetir);
      continue;
    }
    // Extended keys, Esc, Tab and other control keys do not edit the line.
    if (t[0] == '\0' || (t.size() == 1 && static_cast<unsigned char>(t[0]) < 0x20)) continue;
    linha += t;
    mostra(t);
    voz_->soletra(t, interrompe_);
    mostraAvisosNaLinha(linha);
  }
}

std::optional<std::string> ConsoleDeTerminal::leSegredo() {
  garante();
  aEntregar_.clear();
  std::string linha;
  for (;;) {
    std::optional<std::string> tecla = proximaTecla();
    if (!tecla || *tecla == "\x1b") return std::nullopt;
    const std::string& t = *tecla;
    if (t == "\r") return linha;
    if (t == "\b") {
      if (linha.empty()) voz_->clique();
      else linha.erase(inicioDoUltimoGrafema(linha));
      continue;
    }
    if (t == kApagaLinha) {
      if (linha.empty()) {
        voz_->clique();
      } else {
        linha.clear();
        fala(kLinhaApagada);
      }
      continue;
    }
    if (t[0] == '\0' || (t.size() == 1 && static_cast<unsigned char>(t[0]) < 0x20)) continue;
    linha += t;
    // Felt, never heard: one soft click once the keys that came together
    // (a paste) are all in.
    if (!teclas_->pendente()) voz_->tique();
  }
}

int ConsoleDeTerminal::popupMenuSeleciona() {
  garante();
  if (menu_.entradas.empty()) return 0;
  aEntregar_.clear();
  const int n = static_cast<int>(menu_.entradas.size());
  const std::vector<std::string> falas = falasDoMenu(menu_);
  const std::string anuncio = anuncioDoMenu(n);
  mostra((tela_->x() > 0 ? "\n" : "") + anuncio + "\n");
  // A box asked for at or below where the cursor stood goes below the
  // announcement, as the rest of the screen went up.
  std::optional<Caixa> caixa;
  if (!paraLeitorDeTela_) {
    Menu onde = menu_;
    if (onde.linha - 1 >= menuLinha_) onde.linha += tela_->y() - menuLinha_ + tela_->rolagens() - menuRolagens_;
    caixa = posicionaMenu(onde, tela_->colunas(), tela_->linhas());
  }
  fala(anuncio);
  int escolhida = 0, primeira = 0;
  auto lugar = [&] { return std::to_string(escolhida + 1) + " de " + std::to_string(n); };
  auto apresenta = [&] {
    const auto e = static_cast<std::size_t>(escolhida);
    if (caixa) {
      primeira = primeiraVisivel(*caixa, escolhida, primeira);
      term_->envia(desenhaMenu(menu_, *caixa, escolhida, primeira));
    } else {
      // A line of its own, which a screen reader reads as new text.
      mostra(menu_.entradas[e] + ", " + lugar() + "\n");
    }
    fala(falas[e] + ", " + lugar());
  };
  // At an end, or no entry starts with the letter: a click, and a screen
  // reader hears the entry again.
  auto fica = [&] {
    voz_->clique();
    if (!caixa) mostra(menu_.entradas[static_cast<std::size_t>(escolhida)] + ", " + lugar() + "\n");
  };
  apresenta();
  int resultado = 0;
  for (;;) {
    std::optional<std::string> tecla = proximaTecla();
    if (!tecla || *tecla == "\x1b") break;
    const std::string& t = *tecla;
    if (t == "\r") {
      resultado = escolhida + 1;
      break;
    }
    const int pagina = caixa ? caixa->visiveis : std::max(1, tela_->linhas() - 2);
    int nova = escolhida;
    if (t == kCima) nova = escolhida - 1;
    else if (t == kBaixo) nova = escolhida + 1;
    else if (t == kHome) nova = 0;
    else if (t == kEnd) nova = n - 1;
    else if (t == kPageUp) nova = std::max(0, escolhida - pagina);
    else if (t == kPageDown) nova = std::min(n - 1, escolhida + pagina);
    else if (static_cast<unsigned char>(t[0]) > 0x20 && t != "\x7f") nova = entradaComInicial(menu_, escolhida, t);
    else continue;
    // In a list letters move and do not type; nothing wraps round silently.
    if (nova < 0 || nova >= n || (nova == escolhida && t != kHome && t != kEnd)) {
      fica();
      continue;
    }
    escolhida = nova;
    apresenta();
  }
  if (caixa) term_->envia(tela_->repinta(caixa->x, caixa->y, caixa->largura, caixa->altura) + tela_->posicionaCursor());
  return resultado;
}

}  // namespace

std::unique_ptr<Componente> criaComponenteSobre(int entrada, int saida, std::unique_ptr<Voz> voz,
                                                bool paraLeitorDeTela) {
  return std::make_unique<ConsoleDeTerminal>(
      [entrada, saida] { return FdsDoTerminal{entrada, saida, false}; }, std::move(voz), paraLeitorDeTela);
}

std::unique_ptr<Componente> criaComponenteReal(const AjustesDaFala& ajustes) {
  return std::make_unique<ConsoleDeTerminal>(abreTerminalControlador, criaVoz(ajustes),
                                             ajustes.motor == MotorDeFala::Nenhum);
}

}  // namespace _zuvo
