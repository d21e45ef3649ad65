#!/usr/bin/env bash
# The first and the repeat sync of a 20,000-add-on site library (100 pages of 200, served by
# standin-site on loopback) against 2,000, 10,000 and 20,000 package folders, each sync in its
# own process, alternating with the baseline: one curl process fetching the same pages with a
# fresh connection and no TLS session reuse per page (as our client does). Prints the median
# wall time and peak memory (maximum resident set, /usr/bin/time) of each side. Run by hand:
#   bench/sync.sh [build folder] [runs] [folder counts...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
shift $(( $# > 2 ? 2 : $# ))
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(2000 10000 20000)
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

printf '%-8s %-9s %9s %9s   %9s %9s   %s\n' folders sync ours_s ours_MB curl_s curl_MB ratio
for folders in "${counts[@]}"; do
  dir="$root/$folders"
  mkdir -p "$dir"
  "$bench" fixture "$dir" "$folders"
  : >"$dir/site"
  "$standin" "$dir/routes.json" >>"$dir/site" &
  site_pid=$!
  while [ "$(wc -l <"$dir/site")" -lt 2 ]; do sleep 0.1; done
  origin=$(awk '$1 == "origin" { print $2 }' "$dir/site")
  ca=$(awk '$1 == "ca" { print $2 }' "$dir/site")
  sed "s|ORIGIN|$origin|" "$dir/urls.txt" >"$dir/urls"
  curl_cmd=(curl -sS --fail --compressed --no-sessionid -H 'Connection: close' --cacert "$ca" --capath /etc/ssl/certs
    -H 'Authorization: Bearer bench-token' -H 'Accept: application/json' -K "$dir/urls")
  records="$dir/sim/.skyl-manager/installed.json"
  "$bench" sync "$dir" "$origin" "$ca" >/dev/null  # warm the page cache
  for kind in first repeat; do
    : >"$dir/ours"; : >"$dir/curl"
    for _ in $(seq "$runs"); do
      if [ "$kind" = first ]; then rm -f "$records"; else "$bench" sync "$dir" "$origin" "$ca" >/dev/null; fi
      timed "$bench" sync "$dir" "$origin" "$ca" >>"$dir/ours"
      timed "${curl_cmd[@]}" >>"$dir/curl"
    done
    ours_s=$(cut -d' ' -f1 "$dir/ours" | median); ours_kb=$(cut -d' ' -f2 "$dir/ours" | median)
    curl_s=$(cut -d' ' -f1 "$dir/curl" | median); curl_kb=$(cut -d' ' -f2 "$dir/curl" | median)
    printf '%-8s %-9s %9s %9.0f   %9s %9.0f   %.2f\n' "$folders" "$kind" "$ours_s" "$((ours_kb / 1024))" "$curl_s" \
      "$((curl_kb / 1024))" "$(awk -v a="$ours_s" -v b="$curl_s" 'BEGIN { print a / b }')"
  done
  kill "$site_pid"; wait "$site_pid" 2>/dev/null || true; site_pid=""
  rm -rf "$dir"
done
