#!/usr/bin/env bash
# Install speed against the standard tools, run by hand:
#   bench/install.sh [--many] [BUILD_DIR] [MEGABYTES] [FILES] [KINDS]
# Builds an add-on of MEGABYTES (default 1024) in FILES files (default 4000; with --many 40000,
# where the work done for each entry rather than for each byte shows), packs it as ZIP,
# 7z (-mx=1) and RAR (and, as the kind 7zdefault, as 7z at 7-Zip's default level: one solid
# block, which its encoder cuts into pieces of four dictionaries), serves the archives from the stand-in site on loopback, and times one install job
# (download, unpack, detect, place, clean-up) against the same work done by curl, then bsdtar
# (ZIP), 7z x (7z) or unrar (RAR), then mv into the Community folder. Prints the ratios
# (ours / tools).
set -euo pipefail
cd "$(dirname "$0")/.."
files_by_default=4000
if [ "${1:-}" = --many ]; then
  files_by_default=40000
  shift
fi
build=${1:-build}
megabytes=${2:-1024}
files=${3:-$files_by_default}
kinds=${4:-"zip 7z rar"}
cmake --build "$build" --target install_bench skyloft-unpack standin-site >/dev/null
tool="$build/bench/install_bench"

work=$(mktemp -d)
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
src="$work/src"
python3 bench/make_addon.py "$src" "$megabytes" "$files"
for kind in $kinds; do
  case "$kind" in
    zip) (cd "$src" && zip -q -r -1 "$work/a.zip" .) ;;
    7z) (cd "$src" && 7z a -bd -mx=1 "$work/a.7z" . >/dev/null) ;;
    7zdefault) (cd "$src" && 7z a -bd "$work/a.7zdefault" . >/dev/null) ;;
    rar) (cd "$src" && rar a -idq -r -m1 -ma5 "$work/a.rar" .) ;;
  esac
done

cat > "$work/routes.json" <<JSON
{"routes":[
 {"target":"/files/a.zip","body_file":"$work/a.zip","headers":{"Content-Type":"application/octet-stream"}},
 {"target":"/files/a.7z","body_file":"$work/a.7z","headers":{"Content-Type":"application/octet-stream"}},
 {"target":"/files/a.7zdefault","body_file":"$work/a.7zdefault","headers":{"Content-Type":"application/octet-stream"}},
 {"target":"/files/a.rar","body_file":"$work/a.rar","headers":{"Content-Type":"application/octet-stream"}}
]}
JSON
"$build/tests/standin-site" "$work/routes.json" > "$work/standin.out" &
server=$!
for _ in $(seq 100); do [ "$(wc -l < "$work/standin.out")" -ge 2 ] && break; sleep 0.1; done
origin=$(awk '/^origin /{print $2}' "$work/standin.out")
ca=$(awk '/^ca /{print $2}' "$work/standin.out")

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
fresh() { rm -rf "$work/sim" "$work/dl" "$work/out"; mkdir -p "$work/sim/Community" "$work/dl" "$work/out"; }
ours() {
  fresh
  local start; start=$(now)
  "$tool" "$origin/files/a.$1" "$ca" "$work/sim/Community"
  elapsed "$start"
}
tools() {
  fresh
  local start; start=$(now)
  curl -s --fail --cacert "$ca" -o "$work/dl/a.$1" "$origin/files/a.$1"
  case "$1" in
    rar) unrar x -idq "$work/dl/a.$1" "$work/out/" ;;
    7z | 7zdefault) 7z x -bd -y -o"$work/out" "$work/dl/a.$1" >/dev/null ;;
    *) bsdtar -xf "$work/dl/a.$1" -C "$work/out" ;;
  esac
  mv "$work/out/bench-addon" "$work/sim/Community/"
  rm -f "$work/dl/a.$1"
  elapsed "$start"
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# One warm-up run per side, then five alternating rounds; the median run of each side counts.
printf "%-9s %10s %10s %7s\n" kind ours tools ratio
for kind in $kinds; do
  ours "$kind" >/dev/null; tools "$kind" >/dev/null
  [ -f "$work/sim/Community/bench-addon/manifest.json" ] || { echo "tools run failed" >&2; exit 1; }
  mine=(); theirs=()
  for _ in 1 2 3 4 5; do
    mine+=("$(ours "$kind")")
    theirs+=("$(tools "$kind")")
  done
  m=$(median "${mine[@]}"); t=$(median "${theirs[@]}")
  printf "%-9s %10.3f %10.3f %7.2f\n" "$kind" "$m" "$t" "$(awk -v a="$m" -v b="$t" 'BEGIN { print a / b }')"
done
