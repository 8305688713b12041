# Sourced by the other scripts: installs the Debian packages the project needs when
# they are missing, and offers configure-and-build helpers.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

PACKAGES=(
  g++ cmake make pkg-config openssl curl
  libssl-dev libcurl4-openssl-dev nlohmann-json3-dev
  libsdl2-dev libcairo2-dev libfreetype-dev libpango1.0-dev
  fonts-noto-cjk fonts-noto-color-emoji fonts-dejavu-core
  googletest libgtest-dev libbenchmark-dev libcpp-httplib-dev libzstd-dev zstd
  libx11-dev libxtst-dev libxss-dev xvfb xdotool x11-utils imagemagick
  desktop-file-utils appstream dpkg-dev man-db procps strace
  libglib2.0-dev libatk1.0-dev libatk-bridge2.0-dev libdbus-1-dev at-spi2-core dbus python3-pyatspi
  orca openbox clang-format
)

ensure_packages() {
  local missing=()
  for p in "${PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}" >&2
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# build DIR [cmake args...]: configures (once) and builds into DIR.
build() {
  local dir="$1"; shift
  cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
}
