# Sourced by scripts/run, scripts/test and scripts/pacote: installs what is missing and builds.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

PACKAGES=(
  build-essential cmake pkg-config
  libespeak-ng-dev espeak-ng-data libsndfile1-dev libmpg123-dev libcurl4-openssl-dev
  libpulse-dev libasound2-dev libsoxr-dev libutf8proc-dev nlohmann-json3-dev
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev libsqlite3-dev
)
TEST_PACKAGES=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  espeak-ng sox libsox-fmt-mp3 lame tmux ffmpeg speech-dispatcher speech-dispatcher-espeak-ng pulseaudio pulseaudio-utils
  man-db groff-base openssl
)
# What scripts/pacote needs besides PACKAGES to build and check the .deb.
PACKAGE_PACKAGES=(dpkg-dev file lintian)

install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Instalando: ${missing[*]}" >&2
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

build() {  # build DIR [cmake options...]
  local dir="$1"; shift
  local launcher=()
  # A compiler cache, where one is installed, makes rebuilds after a small change quick.
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S "$ROOT" -B "$ROOT/$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@" >/dev/null
  cmake --build "$ROOT/$dir" -j "$(nproc)"
}
