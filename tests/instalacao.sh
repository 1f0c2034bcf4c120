#!/usr/bin/env bash
# Installs the build tree into a temporary prefix, as `cmake --install`
# would for a user, and checks the layout, that the installed program
# answers, and that each manual page renders without a warning.
# Usage: instalacao.sh BUILD_DIR
set -euo pipefail
build="$1"
prefixo="$(mktemp -d /tmp/falatexo-instalacao.XXXXXX)"
trap 'rm -rf "$prefixo"' EXIT
falha() { echo "FALHA: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefixo" >/dev/null

# Exactly these files, nothing left out and nothing extra.
esperado="bin/falatexo
share/doc/falatexo/README.md
share/doc/falatexo/copyright
share/doc/falatexo/falatexo.conf.exemplo
share/man/man1/falatexo.1
share/man/pt_BR/man1/falatexo.1"
instalado="$(cd "$prefixo" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)"
[ "$instalado" = "$esperado" ] || falha "arquivos instalados:
$instalado
esperados:
$esperado"
[ -x "$prefixo/bin/falatexo" ] || falha "bin/falatexo não é executável"

versao="$("$prefixo/bin/falatexo" --version)"
[ "$versao" = "falatexo 2.1" ] || falha "--version disse: $versao"

export LC_ALL=C.UTF-8 MANWIDTH=80
for pagina in man1/falatexo.1:NAME pt_BR/man1/falatexo.1:NOME; do
  arquivo="$prefixo/share/man/${pagina%%:*}"
  titulo="${pagina##*:}"
  # The page names the version the program says.
  grep -q "\"$versao\"" "$arquivo" || falha "$arquivo não diz $versao"
  texto="$(man --warnings -l "$arquivo" 2>"$prefixo/avisos")" || falha "man -l $arquivo falhou"
  [ ! -s "$prefixo/avisos" ] || falha "man -l $arquivo avisou: $(cat "$prefixo/avisos")"
  grep -q "^$titulo" <<<"$texto" || falha "$arquivo sem a seção $titulo"
  # Every environment variable the help names is in the page too.
  for variavel in $("$prefixo/bin/falatexo" --help | grep -o 'FALATEXO_[A-Z_]*' | sort -u); do
    grep -q "$variavel" <<<"$texto" || falha "$arquivo não fala de $variavel"
    grep -q "($variavel)" "$prefixo/share/doc/falatexo/falatexo.conf.exemplo" ||
      falha "falatexo.conf.exemplo não fala de $variavel"
  done
done

# Found by name where man looks for it. man picks the pt_BR tree only in a
# pt_BR locale, which a test machine may lack, so that tree is named here.
man -M "$prefixo/share/man" falatexo 2>/dev/null | grep -q "^NAME" || falha "man falatexo"
man -M "$prefixo/share/man/pt_BR" falatexo 2>/dev/null | grep -q "^NOME" || falha "man falatexo (pt_BR)"
echo "instalação conferida em $prefixo"
