#include "configuracao/configuracao.h"

#include "comum/arquivos.h"
#include "comum/caminhos.h"
#include "comum/descritor.h"
#include "comum/erro_sistema.h"
#include "comum/falha.h"
#include "comum/texto.h"
#include "comum/utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

using comum::apara;
using comum::Descritor;
using comum::erroDeArquivo;
using comum::Falha;
using comum::leTudo;
using comum::pastaXdg;
using comum::textoDoErro;

namespace configuracao {

namespace {

// What a settings line may carry around a name or a value.
constexpr std::string_view kBrancos = " \t\r";

constexpr char kMarcaUtf8[] = "\xEF\xBB\xBF";

// Where the comment of `linha` begins (its size when there is none): a "#"
// that starts the line, or follows a space or a tab, opens a comment to
// the end of the line; one inside a value ("pt#1") is part of it.
std::size_t inicioDoComentario(std::string_view linha) {
  for (std::size_t i = 0; i < linha.size(); ++i) {
    if (linha[i] == '#' && (i == 0 || linha[i - 1] == ' ' || linha[i - 1] == '\t')) return i;
  }
  return linha.size();
}

std::string semComentario(const std::string& linha) { return linha.substr(0, inicioDoComentario(linha)); }

std::optional<int> inteiroEntre(const std::string& v, int minimo, int maximo) {
  int n = 0;
  auto [fim, erro] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (erro != std::errc() || fim != v.data() + v.size() || n < minimo || n > maximo)
    return std::nullopt;
  return n;
}

struct Nome {
  const char* arquivo;
  const char* variavel;
};
constexpr Nome kNomes[] = {
    {"chave_google", "FALATEXO_GOOGLE_API_KEY"},
    {"endereco_google", "FALATEXO_GOOGLE_SPEECH_URL"},
    {"fala", "FALATEXO_FALA"},
    {"velocidade", "FALATEXO_VELOCIDADE"},
    {"volume", "FALATEXO_VOLUME"},
    {"voz", "FALATEXO_VOZ"},
    {"pedidos_simultaneos", "FALATEXO_PEDIDOS_SIMULTANEOS"},
    {"pontuacao", "FALATEXO_PONTUACAO"},
    {"modelo", "FALATEXO_MODELO"},
    {"frases", "FALATEXO_FRASES"},
    {"legendas", "FALATEXO_LEGENDAS"},
};

// Applies one value; "" when it was taken, else what is wrong with it.
// The key's value is never part of what comes back.
std::string aplica(Ajustes& a, const std::string& nome, const std::string& valor) {
  if (valor.empty()) return "o valor está vazio";
  if (nome == "chave_google") {
    a.chaveGoogle = valor;
  } else if (nome == "endereco_google") {
    if (valor.rfind("https://", 0) != 0 && valor.rfind("http://", 0) != 0)
      return "o endereço deve começar com https:// ou http://";
    a.enderecoGoogle = valor;
  } else if (nome == "fala") {
    if (valor == "automatica") a.fala = Fala::Automatica;
    else if (valor == "speech-dispatcher") a.fala = Fala::SpeechDispatcher;
    else if (valor == "espeak-ng") a.fala = Fala::EspeakNg;
    else if (valor == "nenhuma") a.fala = Fala::Nenhuma;
    else return "\"" + valor + "\" não é automatica, speech-dispatcher, espeak-ng nem nenhuma";
  } else if (nome == "velocidade") {
    auto n = inteiroEntre(valor, 80, 500);
    if (!n) return "\"" + valor + "\" não é um número de palavras por minuto de 80 a 500";
    a.velocidade = n;
  } else if (nome == "volume") {
    auto n = inteiroEntre(valor, 0, 100);
    if (!n) return "\"" + valor + "\" não é um volume de 0 a 100";
    a.volume = n;
  } else if (nome == "voz") {
    a.voz = valor;
  } else if (nome == "pedidos_simultaneos") {
    auto n = inteiroEntre(valor, 1, 16);
    if (!n) return "\"" + valor + "\" não é um número de pedidos de 1 a 16";
    a.pedidosSimultaneos = *n;
  } else if (nome == "pontuacao") {
    if (valor == "sim") a.pontuacao = true;
    else if (valor == "nao" || valor == "não") a.pontuacao = false;
    else return "\"" + valor + "\" não é sim nem nao";
  } else if (nome == "modelo") {
    if (valor.find_first_of(" \t") != std::string::npos)
      return "\"" + valor + "\" não é automatico nem o nome de um modelo";
    a.modelo = valor == "automático" ? "automatico" : valor;
  } else if (nome == "frases") {
    a.frases = valor;
  } else if (nome == "legendas") {
    if (valor == "não") a.legendas = "nao";
    else if (valor == "nao" || valor == "srt" || valor == "vtt") a.legendas = valor;
    else return "\"" + valor + "\" não é nao, srt nem vtt";
  }
  return "";
}

bool nomeConhecido(const std::string& nome) {
  for (const Nome& n : kNomes)
    if (nome == n.arquivo) return true;
  return false;
}

}  // namespace

std::string caminhoDoArquivo(const Ambiente& ambiente) {
  return pastaXdg(ambiente("XDG_CONFIG_HOME"), ".config") + "/falatexo/falatexo.conf";
}

std::string caminhoDasFrases(const Ambiente& ambiente) {
  return pastaXdg(ambiente("XDG_CONFIG_HOME"), ".config") + "/falatexo/frases.txt";
}

Ajustes interpreta(const std::string& conteudo, const std::string& caminho,
                   const Ambiente& ambiente, std::vector<std::string>& avisos) {
  Ajustes a;
  a.arquivo = caminho;
  a.frases = caminhoDasFrases(ambiente);
  const std::string prefixo = "Configuração: " + caminho + ", linha ";
  std::size_t inicio = 0;
  for (int numero = 1; inicio < conteudo.size(); ++numero) {
    std::size_t fim = conteudo.find('\n', inicio);
    if (fim == std::string::npos) fim = conteudo.size();
    std::string linha = conteudo.substr(inicio, fim - inicio);
    // Some editors open a UTF-8 file with a byte-order mark.
    if (inicio == 0 && linha.rfind(kMarcaUtf8, 0) == 0) linha.erase(0, sizeof kMarcaUtf8 - 1);
    inicio = fim + 1;
    linha = apara(semComentario(linha), kBrancos);
    if (linha.empty()) continue;
    const std::string onde = prefixo + std::to_string(numero) + ": ";
    if (!comum::contaCaracteres(linha)) {
      avisos.push_back(onde + "a linha não é texto UTF-8 válido; foi ignorada.");
      continue;
    }
    const std::size_t igual = linha.find('=');
    if (igual == std::string::npos) {
      avisos.push_back(onde + "falta o sinal = entre o nome e o valor; a linha foi ignorada.");
      continue;
    }
    const std::string nome = apara(linha.substr(0, igual), kBrancos);
    const std::string valor = apara(linha.substr(igual + 1), kBrancos);
    if (!nomeConhecido(nome)) {
      avisos.push_back(onde + "o nome \"" + nome + "\" não é conhecido; a linha foi ignorada.");
      continue;
    }
    Ajustes tentativa = a;
    const std::string erro = aplica(tentativa, nome, valor);
    if (!erro.empty()) {
      avisos.push_back(onde + nome + ": " + erro + "; fica o valor padrão.");
      continue;
    }
    a = tentativa;
  }

  for (const Nome& n : kNomes) {
    const char* valor = ambiente(n.variavel);
    if (!valor || !*valor) continue;
    Ajustes tentativa = a;
    const std::string erro = aplica(tentativa, n.arquivo, apara(valor, kBrancos));
    if (!erro.empty()) {
      avisos.push_back(std::string("Configuração: variável de ambiente ") + n.variavel + ": " +
                       erro + "; foi ignorada.");
      continue;
    }
    if (std::string(n.arquivo) == "chave_google") tentativa.chaveDoAmbiente = true;
    a = tentativa;
  }
  return a;
}

// A settings file is a few lines; anything this big is not one.
constexpr std::size_t kMaiorArquivo = 64 * 1024;

std::string avisoDoNaoLido(const Ajustes& ajustes) {
  if (ajustes.naoLido.empty()) return "";
  return "O arquivo de configuração (" + ajustes.arquivo + ")" + ajustes.naoLido;
}

Ajustes carrega() {
  const Ambiente ambiente = [](const char* nome) { return std::getenv(nome); };
  const std::string caminho = caminhoDoArquivo(ambiente);
  apagaTemporarios(caminho);
  std::vector<std::string> avisos;
  std::string conteudo;
  std::string naoLido;
  bool legivelPorOutros = false;

  const int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT && errno != ENOTDIR) {
      naoLido = " não pôde ser lido: " + textoDoErro(errno) + ".";
      avisos.push_back("Configuração: não foi possível ler " + caminho + ": " +
                       textoDoErro(errno) + "; valem os valores padrão.");
    }
  } else {
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      naoLido = " não é um arquivo comum e não foi lido.";
      avisos.push_back("Configuração: " + caminho + " não é um arquivo comum; valem os valores padrão.");
    } else {
      legivelPorOutros = (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
      // The size first, and a bound on the reading too, for a file that
      // grows meanwhile: a huge file must not cost the start its time.
      int erro = static_cast<std::size_t>(st.st_size) > kMaiorArquivo ? EFBIG : leTudo(fd, conteudo, kMaiorArquivo);
      if (erro == EFBIG) {
        naoLido = " tem mais de 64 quilobytes e não foi lido.";
        avisos.push_back("Configuração: " + caminho + " tem mais de 64 KiB e não foi lido; "
                         "valem os valores padrão.");
      } else if (erro != 0) {
        naoLido = " não pôde ser lido: " + textoDoErro(erro) + ".";
        avisos.push_back("Configuração: erro ao ler " + caminho + ": " + textoDoErro(erro) +
                         "; valem os valores padrão.");
      }
      if (erro != 0) conteudo.clear();
    }
    ::close(fd);
  }

  Ajustes a = interpreta(conteudo, caminho, ambiente, avisos);
  a.naoLido = naoLido;
  if (legivelPorOutros) {
    // Only the file matters here: a key that came from the environment
    // lies in the file no more.
    std::vector<std::string> ignorados;
    Ajustes soArquivo = interpreta(conteudo, caminho, [](const char*) { return nullptr; }, ignorados);
    if (!soArquivo.chaveGoogle.empty()) {
      a.chaveExposta = true;
      avisos.push_back("Configuração: " + caminho +
                       " guarda a chave do serviço e pode ser lido por outros usuários; "
                       "torne-o legível só pelo dono com: chmod 600 " + caminho);
    }
  }
  for (const std::string& aviso : avisos) std::fprintf(stderr, "%s\n", aviso.c_str());
  std::fflush(stderr);
  return a;
}

namespace {

// Where the value of a chave_google line lies in `linha` (its first byte
// and one past its last), read as interpreta reads a line; nothing for any
// other line. `desde` skips a byte-order mark.
std::optional<std::pair<std::size_t, std::size_t>> valorDaChave(std::string_view linha, std::size_t desde) {
  const std::size_t corte = desde + inicioDoComentario(linha.substr(desde));
  const std::size_t igual = linha.find('=', desde);
  if (igual == std::string_view::npos || igual >= corte) return std::nullopt;
  if (apara(linha.substr(desde, igual - desde), kBrancos) != "chave_google") return std::nullopt;
  std::size_t inicio = igual + 1;
  while (inicio < corte && (linha[inicio] == ' ' || linha[inicio] == '\t')) ++inicio;
  std::size_t fim = corte;
  while (fim > inicio && kBrancos.find(linha[fim - 1]) != std::string_view::npos) --fim;
  return std::make_pair(inicio, fim);
}

// `conteudo` with `chave` as the value of each chave_google line, or with
// one such line added at the end; every other byte as it was.
std::string comChave(const std::string& conteudo, const std::string& chave) {
  const std::size_t primeiroFim = conteudo.find('\n');
  const std::string fimDeLinha =
      primeiroFim != std::string::npos && primeiroFim > 0 && conteudo[primeiroFim - 1] == '\r' ? "\r\n" : "\n";
  std::string novo;
  bool trocou = false;
  for (std::size_t inicio = 0; inicio < conteudo.size();) {
    std::size_t fim = conteudo.find('\n', inicio);
    if (fim == std::string::npos) fim = conteudo.size();
    const std::string_view linha(conteudo.data() + inicio, fim - inicio);
    const std::size_t desde = inicio == 0 && linha.rfind(kMarcaUtf8, 0) == 0 ? sizeof kMarcaUtf8 - 1 : 0;
    if (const auto valor = valorDaChave(linha, desde)) {
      novo.append(linha.substr(0, valor->first));
      if (valor->first == valor->second && linha[valor->first - 1] == '=') novo += ' ';
      novo += chave;
      novo.append(linha.substr(valor->second));
      trocou = true;
    } else {
      novo.append(linha);
    }
    if (fim < conteudo.size()) novo += '\n';
    inicio = fim + 1;
  }
  if (!trocou) {
    if (!novo.empty() && novo.back() != '\n' && novo != kMarcaUtf8) novo += fimDeLinha;
    novo += "chave_google = " + chave + fimDeLinha;
  }
  return novo;
}

Falha naoAlterado(const std::string& porque) {
  return Falha(comum::TipoDeFalha::ErroDeArquivo, "O arquivo de configuração " + porque + "; ele não foi alterado.");
}

// The text to write and the mode to give it, from the file now at
// `caminho`; nothing when there is none.
struct Atual {
  std::string conteudo;
  mode_t modo = 0600;
  gid_t grupo = static_cast<gid_t>(-1);
};
std::optional<Atual> leAtual(const std::string& caminho) {
  struct stat antes{};
  if (::lstat(caminho.c_str(), &antes) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throw erroDeArquivo("ler", caminho, errno);
  }
  // A rename would cut the file off from its other names.
  if (S_ISLNK(antes.st_mode) || (S_ISREG(antes.st_mode) && antes.st_nlink > 1)) throw naoAlterado("é um link");
  if (!S_ISREG(antes.st_mode)) throw naoAlterado("não é um arquivo comum");
  if (static_cast<std::size_t>(antes.st_size) > kMaiorArquivo) throw naoAlterado("tem mais de 64 quilobytes");
  Descritor f(::open(caminho.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat agora{};
  if (!f.aberto() || ::fstat(f.fd(), &agora) != 0) {
    if (errno == ELOOP) throw naoAlterado("é um link");
    throw erroDeArquivo("ler", caminho, errno);
  }
  if (agora.st_ino != antes.st_ino || agora.st_dev != antes.st_dev || !S_ISREG(agora.st_mode))
    throw naoAlterado("mudou enquanto era lido");
  Atual atual;
  if (const int erro = leTudo(f.fd(), atual.conteudo, kMaiorArquivo); erro == EFBIG) {
    throw naoAlterado("tem mais de 64 quilobytes");
  } else if (erro != 0) {
    throw erroDeArquivo("ler", caminho, erro);
  }
  atual.modo = agora.st_mode & 07777;
  atual.grupo = agora.st_gid;
  return atual;
}

// The temporary file's name without its six random characters:
// ".falatexo.conf.novo-" beside "falatexo.conf". Hidden, and named so that
// one a kill left behind is known for what it is.
std::string prefixoDoTemporario(const std::string& caminho) {
  const comum::PartesDoCaminho partes = comum::separa(caminho);
  return partes.pasta + "." + partes.nome + ".novo-";
}

// Whether `nome` is `prefixo` followed by mkostemp's six characters.
bool ehTemporario(const std::string& nome, const std::string& prefixo) {
  if (nome.size() != prefixo.size() + 6 || nome.compare(0, prefixo.size(), prefixo) != 0) return false;
  for (std::size_t i = prefixo.size(); i < nome.size(); ++i) {
    const char c = nome[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace

bool guardaChave(const std::string& caminho, const std::string& chave) {
  comum::criaPastas(comum::pastaDe(caminho));
  const std::optional<Atual> atual = leAtual(caminho);
  const std::string novo = atual ? comChave(atual->conteudo, chave) : "chave_google = " + chave + "\n";
  // The key makes the file a secret: nobody but its owner reads it from now on.
  const mode_t modo = atual ? atual->modo & ~static_cast<mode_t>(S_IRGRP | S_IROTH) : 0600;

  // mkostemp makes it readable by its owner only, before a byte is in it.
  std::string temporario = prefixoDoTemporario(caminho) + "XXXXXX";
  Descritor f(::mkostemp(temporario.data(), O_CLOEXEC));
  if (!f.aberto()) throw erroDeArquivo("criar um arquivo temporário na pasta", comum::pastaDe(caminho), errno);
  try {
    if (atual) {
      if (::fchown(f.fd(), static_cast<uid_t>(-1), atual->grupo) != 0) {
        // Not a member of the old group: the file goes to the user's own.
      }
    }
    if (::fchmod(f.fd(), modo) != 0) throw erroDeArquivo("ajustar", temporario, errno);
    if (int erro = comum::escreveTudo(f.fd(), novo); erro != 0) throw erroDeArquivo("escrever", temporario, erro);
    if (::fsync(f.fd()) != 0) throw erroDeArquivo("gravar em disco", temporario, errno);
    if (f.fecha() != 0) throw erroDeArquivo("gravar", temporario, errno);
    // A new file never takes the place of one that appeared meanwhile.
    int renomeou = atual ? ::rename(temporario.c_str(), caminho.c_str())
                         : ::renameat2(AT_FDCWD, temporario.c_str(), AT_FDCWD, caminho.c_str(), RENAME_NOREPLACE);
    if (renomeou != 0 && !atual && (errno == EINVAL || errno == ENOSYS))
      renomeou = ::rename(temporario.c_str(), caminho.c_str());
    if (renomeou != 0) {
      if (errno == EEXIST) throw naoAlterado("apareceu enquanto a chave era gravada");
      throw erroDeArquivo("gravar", caminho, errno);
    }
  } catch (...) {
    f.fecha();
    ::unlink(temporario.c_str());
    throw;
  }
  // The rename itself, on disk.
  Descritor pasta(::open(comum::pastaDe(caminho).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (pasta.aberto()) ::fsync(pasta.fd());
  return atual && modo != atual->modo;
}

void apagaTemporarios(const std::string& caminho) {
  const std::string pasta = comum::pastaDe(caminho);
  const std::string prefixo = comum::separa(prefixoDoTemporario(caminho)).nome;
  Descritor dir(::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.aberto()) return;
  comum::paraCadaEntrada(pasta, [&](const std::string& nome) {
    if (!ehTemporario(nome, prefixo)) return;
    struct stat st{};
    // Only what this program would have left: never a link, a folder or another user's file.
    if (::fstatat(dir.fd(), nome.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid())
      return;
    ::unlinkat(dir.fd(), nome.c_str(), 0);
  });
}

}  // namespace configuracao
