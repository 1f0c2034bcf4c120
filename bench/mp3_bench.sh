#!/usr/bin/env bash
# Converting a 60-minute MP3 to WAV: the program's toolkit against ffmpeg and
# sox on the same file, wall time and peak resident memory of each.
# Usage: bench/mp3_bench.sh [build-dir]   (default: build)
# The MP3 is made once and kept in $FALATEXO_BENCH_DIR (default /tmp/falatexo-bench).
set -euo pipefail

raiz=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$raiz/build}
conversor=$build/bench/mp3_para_wav
dir=${FALATEXO_BENCH_DIR:-/tmp/falatexo-bench}
minutos=60
mkdir -p "$dir"

[[ -x $conversor ]] || { echo "falta $conversor: compile antes (cmake --build $build)" >&2; exit 1; }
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
