#!/usr/bin/env bash
# Unpacking speed against the standard tools, run by hand:
#   bench/unpack.sh [BUILD_DIR] [MEGABYTES] [FILES]
# Builds an add-on of MEGABYTES (default 1024) in FILES files (default 4000), packs it as ZIP,
# 7z and RAR, then times our unpacking (with package detection) against bsdtar (ZIP), 7z x (7z)
# and unrar (RAR) on the same archive and prints the ratios (ours / tools). bsdtar is no yardstick
# for 7z: it is the library we unpack with.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
megabytes=${2:-1024}
files=${3:-4000}
cmake --build "$build" --target unpack_bench >/dev/null
tool="$build/bench/unpack/unpack_bench"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src="$work/src"
python3 bench/make_addon.py "$src" "$megabytes" "$files"

(cd "$src" && zip -q -r -1 "$work/a.zip" . && 7z a -bd -mx=1 "$work/a.7z" . >/dev/null && rar a -idq -r -m1 -ma5 "$work/a.rar" .)

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
# Both sides are timed the same way, from outside, process start included.
ours() {
  rm -rf "$work/out"
  local start; start=$(now)
  "$tool" "$1" "$work/out" >/dev/null
  elapsed "$start"
}
tools() {
  rm -rf "$work/out"; mkdir -p "$work/out"
  local start; start=$(now)
  case "$1" in
    *.rar) unrar x -idq "$1" "$work/out/" ;;
    *.7z) 7z x -bd -y -o"$work/out" "$1" >/dev/null ;;
    *) bsdtar -xf "$1" -C "$work/out" ;;
  esac
  elapsed "$start"
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Each side runs once to warm the cache, then five rounds alternate the two sides (the machine
# is shared: its speed drifts, and alternating spreads the drift over both). The median run of
# each side counts.
printf "%-4s %10s %10s %7s\n" kind ours tools ratio
for kind in zip 7z rar; do
  archive="$work/a.$kind"
  ours "$archive" >/dev/null; tools "$archive" >/dev/null
  mine=(); theirs=()
  for _ in 1 2 3 4 5; do
    mine+=("$(ours "$archive")")
    theirs+=("$(tools "$archive")")
  done
  m=$(median "${mine[@]}"); t=$(median "${theirs[@]}")
  printf "%-4s %10.3f %10.3f %7.2f\n" "$kind" "$m" "$t" "$(awk -v a="$m" -v b="$t" 'BEGIN { print a / b }')"
done
