# Sourced by the scripts in scripts/, from the checkout's top folder: what they share.

# Prints the calling script's usage, the comment block at its top, and exits 0 when any
# argument is --help or -h; nothing else has run by then.
help_if_asked() {
  local argument
  for argument in "$@"; do
    case "$argument" in
      --help | -h)
        awk 'NR == 1 { next } /^#/ { sub(/^# ?/, ""); print; next } { exit }' "$0"
        exit 0
        ;;
    esac
  done
}

# Whether a desktop session or a display is there for the window.
have_display() { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }

# Sets `launcher` to the CMake arguments that put ccache in front of the compilers, when it is
# installed; $1 is the checkout (default: the current folder). The cache is the user's (~/.cache/ccache), shared by every build of every clone:
# paths are hashed relative to the checkout (CCACHE_BASEDIR), and the build folder is left out
# of the hash (CCACHE_NOHASHDIR), so build/, build-run/ and build-sanitize/ share what their
# flags allow (the debug information then names the folder of the first build, a sibling of
# the others, so the relative source paths in it still resolve).
use_compiler_cache() {
  launcher=()
  if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR="${1:-$PWD}" CCACHE_NOHASHDIR=1
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
}

# Sets `site_setting` to the CMake argument that builds the program for the site named by the
# environment variable SKYLOFT_SITE_ADDRESS (https://HOST), when it is set; configuring refuses a
# value that is not such an address, and the build folder then keeps the last address it
# accepted. Unset, a build keeps the address it was configured with (the placeholder
# https://skyloft.example by default).
site_address_setting() {
  site_setting=()
  if [ -n "${SKYLOFT_SITE_ADDRESS:-}" ]; then
    site_setting=("-DSKYLOFT_SITE_ADDRESS=$SKYLOFT_SITE_ADDRESS")
  fi
}

# The value of a variable in the CMake cache of build folder $1.
cache_entry() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }

# When build folder $1 builds the program for the placeholder site address, says so on standard
# error with how to build it for the real site ($2: the script's command for that) and the
# further advice $3, if any. Such a program looks whole but signs in nowhere, and nothing in its
# window says why.
warn_if_placeholder_site() {
  local folder=$1 command=$2 advice=${3:-} site me
  site=$(cache_entry "$folder" SKYLOFT_SITE_ADDRESS)
  [ "$site" = "$(cache_entry "$folder" SKYLOFT_SITE_PLACEHOLDER)" ] || return 0
  me=$(basename "$0")
  cat >&2 <<EOF
$me: the program is built for $site, a placeholder that reaches no real site:
$me: signing in and the site's lists cannot work. To build it for the real site:
$me:   SKYLOFT_SITE_ADDRESS=https://HOST $command   ($folder/ keeps the address for later runs)
EOF
  if [ -n "$advice" ]; then
    echo "$me: $advice" >&2
  fi
}

# Configures build folder $1 with the compiler cache and the other arguments; prints the
# configure output only when it fails. The development builds (tests, demonstration, run)
# treat a compiler warning as an error (SKYLOFT_WERROR), all of them, so that they keep the same
# flags and share the compiler cache, and a new warning stops the tests.
configure_build() {
  local folder=$1 log
  shift
  log=$(mktemp)
  if ! cmake -S . -B "$folder" -G Ninja "${launcher[@]}" -DSKYLOFT_WERROR=ON "$@" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "$(basename "$0"): configuring $folder/ failed (above)" >&2
    exit 1
  fi
  rm -f "$log"
}
