# Sourced by the other scripts: installs the Debian packages the project needs when
# they are missing, says what the script is doing on one line, and offers
# configure-and-build helpers that keep the compiler's output aside unless it fails.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# What building the launcher, the publisher and the demo game and running the
# demo need (scripts/run): one package a line, grouped by need.
PACKAGES=(
  # compiler and build tools
  g++
  cmake
  ninja-build
  pkg-config
  # the demo's signing key; pgrep, to wait for a launcher that restarted itself
  openssl
  procps
  # HTTPS, signatures, the manifest and patches
  libssl-dev
  libcurl4-openssl-dev
  nlohmann-json3-dev
  libzstd-dev
  # the publisher's local server
  libcpp-httplib-dev
  # the window, drawing and text
  libsdl2-dev
  libcairo2-dev
  libfreetype-dev
  libpango1.0-dev
  libfontconfig-dev
  libfribidi-dev
  libx11-dev
  libxss-dev
  # the accessibility bridge and its host
  libglib2.0-dev
  libatk1.0-dev
  libatk-bridge2.0-dev
  libdbus-1-dev
)

# What testing needs on top (scripts/test, scripts/screenshots).
TEST_PACKAGES=(
  # the suites, the benchmarks and the tree's formatting
  googletest
  libgtest-dev
  libbenchmark-dev
  clang-format
  # programs the tests run beside the launcher
  curl
  zstd
  strace
  # a real window on a virtual display, driven, read and photographed
  xvfb
  xdotool
  x11-utils
  libxtst-dev
  imagemagick
  # what a blind player hears: a private session bus, the accessibility bus and a
  # screen reader under a window manager
  dbus
  at-spi2-core
  python3-pyatspi
  orca
  openbox
  # fonts for every script the screen's tests draw: Chinese, Japanese and Korean,
  # colour emoji, Arabic and Hebrew
  fonts-noto-cjk
  fonts-noto-color-emoji
  fonts-dejavu-core
  # the Debian package and its checks
  dpkg-dev
  desktop-file-utils
  appstream
  man-db
)

# What the scripts say goes to standard error, so that standard output stays the
# launcher's own. On a terminal it is one line, rewritten in place; in a log each
# step is a plain line of its own.
if [ -t 2 ]; then TALK_TTY=1; else TALK_TTY=0; fi

# say TEXT: what the script does now, in place of what it said before.
say() {
  if [ "$TALK_TTY" = 1 ]; then printf '\r\033[K%s' "$1" >&2; else printf '%s\n' "$1" >&2; fi
}

# said TEXT: a step's outcome, which stays on its line.
said() {
  say "$1"
  [ "$TALK_TTY" = 0 ] || printf '\n' >&2
}

# tell TEXT: a result, on standard output, in place of what was said before.
tell() {
  [ "$TALK_TTY" = 0 ] || printf '\r\033[K' >&2
  printf '%s\n' "$1"
}

# fail TEXT [LOG [head|tail]]: says what failed, then shows LOG (the tool's own
# words: the compiler's error, cmake's, apt's), its first 200 lines or its last,
# and stops the script.
fail() {
  said "$1"
  if [ -n "${2:-}" ] && [ -s "$2" ]; then
    "${3:-head}" -n 200 "$2" >&2
    [ "$(wc -l < "$2")" -le 200 ] || echo "(all of it: $2)" >&2
  fi
  exit 1
}

# progress LABEL: reads a tool's lines on standard input and shows LABEL with a
# percentage: from a build's "[ 45%]" or "[12/130]", apt's "pmstatus:PKG:45.2:TEXT"
# or ctest's " 12/130 Test  #12: NAME ... Passed". Every other line is the tool's
# own words (a compiler's warning or error, a failed test's output), kept in the
# file $PROGRESS_KEEP, or shown on standard output when that is "-".
progress() {
  awk -v label="$1" -v tty="$TALK_TTY" -v keep="${PROGRESS_KEEP:-/dev/null}" '
    function show(p, again) {
      if (p == shown && !again) return
      if (tty) printf "\r\033[K%s%s %d%%", label, phase, p > "/dev/stderr"
      else if (p - logged >= 25 || (p == 100 && logged < 100)) { printf "%s%s %d%%\n", label, phase, p > "/dev/stderr"; logged = p }
      else return
      shown = p
      fflush("/dev/stderr")
    }
    function part(s, sep) { split(s, n, sep); show(int(100 * n[1] / n[2])) }
    function step(s) { if (s != phase) { phase = s; shown = -1; logged = -100 } }
    BEGIN { shown = -1; logged = -100; show(0) }
    match($0, /^\[ *[0-9]+%\]/) { show(substr($0, 2, RLENGTH - 3) + 0); next }
    match($0, /^\[[0-9]+\/[0-9]+\]/) { part(substr($0, 2, RLENGTH - 2), "/"); next }
    /^dlstatus:/ { step(": downloading"); split($0, f, ":"); show(int(f[3])); next }
    /^pmstatus:/ { step(": unpacking and setting up"); split($0, f, ":"); show(int(f[3])); next }
    /^(Built target|Scanning dependencies|Consolidate compiler|ninja: no work to do)/ { next }
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$/ { sub(/^ */, ""); part($1, "/"); next }
    /^ +Start +[0-9]+: |^Test project |^Internal ctest changing|^$|^100% tests passed|^Total Test time/ {
      if (keep == "-") next
    }
    keep != "-" { print > keep; next }
    {
      if (tty) printf "\r\033[K" > "/dev/stderr"
      print; fflush()
      if (tty && shown >= 0) show(shown, 1)
    }
  '
}

# ensure_packages [PACKAGE...]: installs PACKAGES and the packages named that are
# missing, through sudo when not run as root.
ensure_packages() {
  local missing=()
  for p in "${PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local what="installing ${#missing[@]} package$([ ${#missing[@]} -eq 1 ] || echo s)" log
  log="$(mktemp)"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  say "$what: reading the package lists"
  "${sudo[@]}" apt-get update -qq > "$log" 2>&1 || fail "$what: apt-get update failed:" "$log" tail
  # apt's progress lines come mixed with dpkg's words, which go to the log.
  if ! DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
         -o APT::Status-Fd=1 "${missing[@]}" 2>&1 | PROGRESS_KEEP="$log" progress "$what"; then
    fail "$what: apt-get install failed:" "$log" tail
  fi
  rm -f "$log"
  said "${what/installing/installed}: ${missing[*]}"
}

# configure_dir DIR [cmake args...]: configures DIR (with Ninja when it is new).
configure_dir() {
  local dir="$1"; shift
  local gen=()
  [ -f "$dir/CMakeCache.txt" ] || gen=(-G Ninja)
  mkdir -p "$dir"
  say "$(basename "$dir"): configuring"
  cmake -S "$ROOT" -B "$dir" "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" > "$dir/configure.log" 2>&1 ||
    fail "$(basename "$dir"): configuring failed:" "$dir/configure.log"
}

# build_targets DIR [TARGET...]: builds the targets (all without any) of a
# configured DIR, saying how far it is; a failure shows the compiler's words.
build_targets() {
  local dir="$1"; shift
  local what="$(basename "$dir"): building" targets=()
  [ $# -eq 0 ] || targets=(--target "$@")
  : > "$dir/build.log"
  if ! NINJA_STATUS="[%f/%t] " cmake --build "$dir" -j "$(nproc)" "${targets[@]}" 2>&1 |
       PROGRESS_KEEP="$dir/build.log" progress "$what"; then
    fail "$what failed:" "$dir/build.log"
  fi
  local warned
  warned="$(grep -c 'warning:' "$dir/build.log" || true)"
  [ "$warned" -eq 0 ] || said "$what: $warned compiler warnings, see $dir/build.log"
}

# build DIR [cmake args...]: configures and builds everything in DIR.
build() {
  local dir="$1"; shift
  configure_dir "$dir" "$@"
  build_targets "$dir"
}
