/*
 * Maps errno values to Portuguese phrases and wraps them in the fixed sentence "Não foi possível
 * ...", either as a string or as a Falha of kind ErroDeArquivo that the caller throws; each int
 * overload goes through textoDoErro.
 */
#include "comum/erro_sistema.h"

#include <cerrno>
#include <cstring>

namespace comum {

std::string textoDoErro(int erro) {
  switch (erro) {
    case ENOENT: return "o arquivo ou a pasta não existe";
    case EACCES: return "permissão negada";
    case EPERM: return "operação não permitida";
    case ENOSPC: return "não há espaço livre no disco";
    case EDQUOT: return "a cota de disco do usuário se esgotou";
    case EROFS: return "o sistema de arquivos é somente leitura";
    case EEXIST: return "já existe um arquivo com esse nome";
    case EISDIR: return "é uma pasta, não um arquivo";
    case ENOTDIR: return "parte do caminho não é uma pasta";
    case ENAMETOOLONG: return "o nome do arquivo é longo demais";
    case EIO: return "erro de entrada e saída no disco";
    case EFBIG: return "o arquivo ficou grande demais para o sistema de arquivos";
    case EMFILE:
    case ENFILE: return "arquivos abertos demais";
    case ENOMEM: return "falta memória";
    case ELOOP: return "links simbólicos demais no caminho";
    case ENXIO: return "o dispositivo não está disponível";
    // On Linux EWOULDBLOCK equals EAGAIN, so this case also answers EAGAIN.
    case EWOULDBLOCK: return "o arquivo está em uso e não pode ser aberto agora";
    case EBUSY: return "o recurso está ocupado";
    case ETXTBSY: return "o arquivo está em uso";
    case EINVAL: return "argumento inválido";
    case EOPNOTSUPP: return "operação não suportada por este sistema de arquivos";
    case ESTALE: return "o arquivo de rede não está mais disponível";
    case ENODEV: return "o dispositivo não existe";
    case EXDEV: return "o arquivo está em outro sistema de arquivos";
    // An unlisted value still shows its number beside strerror's text, which follows the locale,
    // so the log can tell it apart.
    default: return "erro do sistema " + std::to_string(erro) + " (" + std::strerror(erro) + ")";
  }
}

std::string naoFoiPossivel(std::string_view acao, std::string_view arquivo, std::string_view causa) {
  std::string m = "Não foi possível ";
  // With acao "abrir", arquivo "a.txt" and ENOENT, the int overload below gives "Não foi possível
  // abrir a.txt: o arquivo ou a pasta não existe."
  m.append(acao).append(" ").append(arquivo).append(": ").append(causa).append(".");
  return m;
}

std::string naoFoiPossivel(std::string_view acao, std::string_view arquivo, int erro) {
  return naoFoiPossivel(acao, arquivo, textoDoErro(erro));
}

// Returns the Falha rather than throwing it, so each call site reads "throw erroDeArquivo(...)"
// and the throw shows where it happens.
Falha erroDeArquivo(std::string_view acao, std::string_view arquivo, std::string_view causa) {
  return Falha(TipoDeFalha::ErroDeArquivo, naoFoiPossivel(acao, arquivo, causa));
}

Falha erroDeArquivo(std::string_view acao, std::string_view arquivo, int erro) {
  return Falha(TipoDeFalha::ErroDeArquivo, naoFoiPossivel(acao, arquivo, erro));
}

}  // namespace comum
