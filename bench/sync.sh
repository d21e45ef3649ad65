#!/usr/bin/env bash
# The first and the repeat sync of a site library (pages of 200, served by standin-site on
# loopback) against a Community folder: 2,000 folders against a library of 2,000 add-ons (a
# user with 2,000 add-ons) and of 20,000, and 20,000 folders against 20,000 add-ons; with
# distinct layouts and with layouts shared by thousands of folders, each sync in its own process
# under a limit of
# 1,024 open files, alternating with the baseline: one curl process fetching the same pages over
# one connection, then sha256sum of every manifest.json and layout.json of the folders. Prints
# the median wall time and peak memory (maximum resident set, /usr/bin/time) of each side and
# the machine's load before and after. Run by hand:
#   bench/sync.sh [build folder] [runs] [FOLDERS:ITEMS...]
# The program asks for each page on a new connection with a full TLS handshake; the baseline
# keeps one connection, so the ratio grows with the pages and shrinks with the folders. The last
# columns time the same baseline with curl made to do that too (a new connection and no session
# resumed for each page).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
shift $(( $# > 2 ? 2 : $# ))
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(2000:2000 2000:20000 20000:20000)
cmake --build "$build" --target sync_bench standin-site >/dev/null
bench="$build/bench/sync_bench"
standin=$(find "$build" -name standin-site -type f -perm -u+x | head -1)

root=$(mktemp -d /tmp/skyloft-sync-bench-XXXXXX)
site_pid=""
cleanup() { [ -z "$site_pid" ] || kill "$site_pid" 2>/dev/null || true; rm -rf "$root"; }
trap cleanup EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
timed() {  # prints "seconds peak_kB" of one run of the command
  /usr/bin/time -f '%e %M' -o "$root/time" "$@" >"$root/out" 2>"$root/err" || { cat "$root/err" >&2; exit 1; }
  cat "$root/time"
}
# What the sync must at least do: fetch the pages and read every package file once.
baseline() {  # dir, then the curl command
  local dir=$1
  shift
  "$@"
  find "$dir/sim/Community" -mindepth 2 -maxdepth 2 \( -name manifest.json -o -name layout.json \) -print0 | xargs -0 sha256sum >/dev/null
}
export -f baseline

echo "load before: $(uptime)"
printf '%-8s %-7s %-9s %-7s %9s %9s   %9s %9s   %5s   %9s %5s\n' folders items layouts sync ours_s ours_MB base_s base_MB ratio fresh_s ratio
for count in "${counts[@]}"; do
  folders=${count%%:*}
  items=${count#*:}
  for layouts in distinct shared; do
    dir="$root/$folders-$items-$layouts"
    mkdir -p "$dir"
    if [ "$layouts" = shared ]; then "$bench" fixture "$dir" "$folders" "$items" shared; else "$bench" fixture "$dir" "$folders" "$items"; fi
    : >"$dir/site"
    "$standin" "$dir/routes.json" >>"$dir/site" &
    site_pid=$!
    while [ "$(wc -l <"$dir/site")" -lt 2 ]; do sleep 0.1; done
    origin=$(awk '$1 == "origin" { print $2 }' "$dir/site")
    ca=$(awk '$1 == "ca" { print $2 }' "$dir/site")
    sed "s|ORIGIN|$origin|" "$dir/urls.txt" >"$dir/urls"
    curl_cmd=(curl -sS --fail --compressed --cacert "$ca" --capath /etc/ssl/certs
      -H 'Authorization: Bearer bench-token' -H 'Accept: application/json' -K "$dir/urls")
    fresh_cmd=("${curl_cmd[@]}" -H 'Connection: close' --no-sessionid)
    ours_cmd=(prlimit --nofile=1024 -- "$bench" sync "$dir" "$origin" "$ca")
    records="$dir/sim/.skyl-manager/installed.json"
    "$bench" sync "$dir" "$origin" "$ca" >/dev/null  # warm the page cache
    for kind in first repeat; do
      : >"$dir/ours"; : >"$dir/base"; : >"$dir/fresh"
      for _ in $(seq "$runs"); do
        if [ "$kind" = first ]; then rm -f "$records"; else "$bench" sync "$dir" "$origin" "$ca" >/dev/null; fi
        timed "${ours_cmd[@]}" >>"$dir/ours"
        timed bash -c 'baseline "$@"' baseline "$dir" "${curl_cmd[@]}" >>"$dir/base"
        timed bash -c 'baseline "$@"' baseline "$dir" "${fresh_cmd[@]}" >>"$dir/fresh"
      done
      ours_s=$(cut -d' ' -f1 "$dir/ours" | median); ours_kb=$(cut -d' ' -f2 "$dir/ours" | median)
      base_s=$(cut -d' ' -f1 "$dir/base" | median); base_kb=$(cut -d' ' -f2 "$dir/base" | median)
      fresh_s=$(cut -d' ' -f1 "$dir/fresh" | median)
      printf '%-8s %-7s %-9s %-7s %9s %9.0f   %9s %9.0f   %5.2f   %9s %5.2f\n' "$folders" "$items" "$layouts" "$kind" "$ours_s" "$((ours_kb / 1024))" \
        "$base_s" "$((base_kb / 1024))" "$(awk -v a="$ours_s" -v b="$base_s" 'BEGIN { print a / b }')" \
        "$fresh_s" "$(awk -v a="$ours_s" -v b="$fresh_s" 'BEGIN { print a / b }')"
    done
    kill "$site_pid"; wait "$site_pid" 2>/dev/null || true; site_pid=""
    rm -rf "$dir"
  done
done
echo "load after: $(uptime)"
