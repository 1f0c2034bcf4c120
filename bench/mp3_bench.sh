#!/usr/bin/env bash
# Converting a 60-minute MP3 to WAV: the program's toolkit against ffmpeg and
# sox on the same file, wall time and peak resident memory of each; then
# paired runs against ffmpeg, on an idle machine and with the other core kept
# busy, wall and CPU time of each; then a 60-minute M4A of speech measured
# and cut into 20 parts, against ffmpeg converting it to one WAV.
# Usage: bench/mp3_bench.sh [build-dir]   (default: build)
# The recordings are made once and kept in $FALATEXO_BENCH_DIR (default
# /tmp/falatexo-bench); $FALATEXO_BENCH_PARES sets the pairs per load (3).
set -euo pipefail

raiz=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$raiz/build}
conversor=$build/bench/mp3_para_wav
cortador=$build/bench/corta_gravacao
dir=${FALATEXO_BENCH_DIR:-/tmp/falatexo-bench}
pares=${FALATEXO_BENCH_PARES:-3}
minutos=60
mkdir -p "$dir"

for programa in "$conversor" "$cortador"; do
  [[ -x $programa ]] || { echo "falta $programa: compile antes (cmake --build $build)" >&2; exit 1; }
done
if [[ ! -x /usr/bin/time ]]; then
  apt-get install -y -qq time >/dev/null
fi

mp3=$dir/hora.mp3
if [[ ! -s $mp3 ]]; then
  echo "Criando um MP3 de $minutos minutos (uma vez só) em $mp3 ..."
  espeak-ng -v pt-br -w "$dir/fala.wav" \
    "Boa tarde a todos. Hoje vamos falar sobre a história da escrita, desde as primeiras \
marcas em argila até os livros impressos. Prestem atenção nas datas, porque elas vão \
aparecer na prova do mês que vem. Alguma pergunta antes de começarmos?"
  # A lecture as it is usually recorded: 44.1 kHz stereo at 128 kbit/s, with
  # a little room noise under the voice so the encoder never sees silence.
  dur=$(soxi -D "$dir/fala.wav")
  vezes=$(awk -v d="$dur" -v m="$minutos" 'BEGIN { print int(m * 60 / d) }')
  sox "$dir/fala.wav" -r 44100 -c 2 "$dir/voz.wav" repeat "$((vezes - 1))"
  sox -n -r 44100 -c 2 "$dir/ruido.wav" synth "$((minutos * 60))" pinknoise vol 0.01
  sox -m "$dir/voz.wav" "$dir/ruido.wav" "$dir/longa.wav"
  lame --quiet -b 128 "$dir/longa.wav" "$mp3.tmp"
  mv "$mp3.tmp" "$mp3"
  rm -f "$dir/fala.wav" "$dir/voz.wav" "$dir/ruido.wav" "$dir/longa.wav"
fi
echo "Entrada: $mp3 ($(du -h "$mp3" | cut -f1), $(soxi -d "$mp3"))"

# Warm the page cache so the first tool does not pay for reading the disk.
cat "$mp3" >/dev/null

mede() {
  local nome=$1; shift
  local saida=$dir/saida-$nome.wav
  rm -f "$saida"
  /usr/bin/time -o "$dir/medida" -f '%e s %M KB' "$@" "$saida" >/dev/null 2>&1 ||
    { echo "$nome falhou: $*" >&2; exit 1; }
  [[ -s $saida ]] || { echo "$nome: não gerou $saida" >&2; exit 1; }
  printf '%-10s %-22s %s\n' "$nome" "$(tail -1 "$dir/medida")" "$(soxi -d "$saida")"
  rm -f "$saida"
}

printf '%-10s %-22s %s\n' conversor "tempo, pico de memória" "duração do WAV"
mede falatexo "$conversor" "$mp3"
mede ffmpeg ffmpeg -nostdin -loglevel error -y -i "$mp3"
mede sox sox "$mp3"

# Paired runs: each pair runs both tools back to back, in alternating order,
# so both see the same machine. CPU time is user plus system.
roda() {
  local nome=$1 saida=$dir/par.wav
  rm -f "$saida"
  if [[ $nome == falatexo ]]; then
    /usr/bin/time -o "$dir/medida" -f '%e %U %S' "$conversor" "$mp3" "$saida" >/dev/null 2>&1
  else
    /usr/bin/time -o "$dir/medida" -f '%e %U %S' ffmpeg -nostdin -loglevel error -y -i "$mp3" "$saida" \
      >/dev/null 2>&1
  fi
  rm -f "$saida"
  awk '{ printf "%s %.2f", $1, $2 + $3 }' "$dir/medida"
}

em_pares() {
  local carga=$1
  local -a razoes=()
  for ((i = 1; i <= pares; i++)); do
    local f g
    if ((i % 2)); then f=$(roda falatexo); g=$(roda ffmpeg); else g=$(roda ffmpeg); f=$(roda falatexo); fi
    read -r fp fc <<<"$f"
    read -r gp gc <<<"$g"
    local r
    r=$(awk -v a="$fp" -v b="$gp" 'BEGIN { printf "%.2f", a / b }')
    razoes+=("$r")
    printf '%-8s par %d: falatexo %6.2f s (CPU %6.2f s)   ffmpeg %6.2f s (CPU %6.2f s)   razão %s\n' \
      "$carga" "$i" "$fp" "$fc" "$gp" "$gc" "$r"
  done
  printf '%-8s razão mediana do tempo (falatexo/ffmpeg): %s\n' "$carga" \
    "$(printf '%s\n' "${razoes[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')"
}

echo
echo "Pares contra ffmpeg ($pares por carga):"
em_pares ociosa
# The other core kept busy by a plain loop, as another program would.
( while :; do :; done ) &
ocupante=$!
trap 'kill "$ocupante" 2>/dev/null || true' EXIT
em_pares ocupada
kill "$ocupante"
wait "$ocupante" 2>/dev/null || true
trap - EXIT

# A 60-minute M4A of speech, as phones record: 44.1 kHz mono AAC.
m4a=$dir/hora.m4a
if [[ ! -s $m4a ]]; then
  echo "Criando um M4A de $minutos minutos (uma vez só) em $m4a ..."
  espeak-ng -v pt-br -w "$dir/fala.wav" \
    "Bom dia. Esta é a gravação de uma reunião longa, com muitas vozes e pausas, \
feita pelo telefone em cima da mesa. Vamos repassar os pontos da pauta um a um."
  dur=$(soxi -D "$dir/fala.wav")
  vezes=$(awk -v d="$dur" -v m="$minutos" 'BEGIN { print int(m * 60 / d) + 1 }')
  sox "$dir/fala.wav" -r 44100 -c 1 "$dir/voz.wav" repeat "$((vezes - 1))" trim 0 "$((minutos * 60))"
  ffmpeg -nostdin -loglevel error -y -i "$dir/voz.wav" -c:a aac -b:a 96k "$m4a.tmp.m4a"
  mv "$m4a.tmp.m4a" "$m4a"
  rm -f "$dir/fala.wav" "$dir/voz.wav"
fi
cat "$m4a" >/dev/null
echo
echo "Entrada: $m4a ($(du -h "$m4a" | cut -f1))"
printf '%-28s %s\n' "" "tempo, CPU, pico de memória"
mkdir -p "$dir/partes"
/usr/bin/time -o "$dir/medida" -f '%e s, CPU %U+%S s, %M KB' "$cortador" "$m4a" 20 "$dir/partes" \
  >"$dir/cortes.txt" 2>&1 || { cat "$dir/cortes.txt" >&2; exit 1; }
printf '%-28s %s   (%s)\n' "falatexo: duração e 20 partes" "$(tail -1 "$dir/medida")" "$(cat "$dir/cortes.txt")"
rm -f "$dir/m4a.wav"
/usr/bin/time -o "$dir/medida" -f '%e s, CPU %U+%S s, %M KB' \
  ffmpeg -nostdin -loglevel error -y -i "$m4a" "$dir/m4a.wav" >/dev/null 2>&1
printf '%-28s %s\n' "ffmpeg -i x.m4a x.wav" "$(tail -1 "$dir/medida")"
rm -f "$dir/m4a.wav"
