#!/usr/bin/env bash
# Speed of the folder scan, the folders stamp and the layout verification over a generated
# Community folder of 2,000 packages (50 files each; 100 of them aircraft whose layout.json lists
# about 33,000 entries, 3 MB) with an "installed.json" recording every package. Each side runs
# as its own process, ours and the baseline in turn, and the medians are printed. Run by hand:
#   bench/library_scan.sh [build folder] [runs]
# Ours: the first scan of a process (reads every file) and a repeat scan in the same process
# (unchanged packages are not read again); baseline: find + sha256sum of every layout.json.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
cmake --build "$build" --target library_bench >/dev/null
bench="$build/bench/library_bench"

root=$(mktemp -d /tmp/skyloft-bench-XXXXXX)
trap 'rm -rf "$root"' EXIT
community="$root/sim/Community"
mkdir -p "$community" "$root/sim/.skyl-manager"

echo "generating 2000 packages in $root ..."
python3 - "$community" "$root/sim/.skyl-manager/installed.json" <<'PY'
import json, os, sys, hashlib
community, records = sys.argv[1], sys.argv[2]
entries = []
for p in range(2000):
    name = f"creator-package-{p:04d}"
    folder = os.path.join(community, name)
    os.makedirs(os.path.join(folder, "SimObjects", "Airplanes"), exist_ok=True)
    content = []
    for f in range(50):
        rel = f"SimObjects/Airplanes/file-{f:02d}.bin"
        data = b"x" * (100 + f)
        with open(os.path.join(folder, rel), "wb") as out:
            out.write(data)
        content.append({"path": rel, "size": len(data), "date": 133000000000000000})
    if p % 20 == 0:  # an aircraft: tens of thousands of listed files (the same 50 on disk)
        content = [content[i % 50] for i in range(33000)]
    text = json.dumps({"content": content}, indent=2)
    with open(os.path.join(folder, "layout.json"), "w") as out:
        out.write(text)
    with open(os.path.join(folder, "manifest.json"), "w") as out:
        json.dump({"title": f"Package {p}", "creator": "Bench", "package_version": "1.0.0", "content_type": "AIRCRAFT"}, out)
    digest = hashlib.sha256(text.encode()).hexdigest()
    entries.append({"file_id": 1000 + p, "item_id": 0, "version": "1.0.0", "folders": [name], "hashes": {name: digest},
                    "site_hashes": {name: digest}, "installed_at": 1700000000})
with open(records, "w") as out:
    json.dump({"entries": entries, "links": {}}, out, indent=2)
PY
# Files written just now are read again by every scan (their times may not show a change yet).
sleep 3
du -sh "$community" | cut -f1 | sed 's/^/Community folder: /'
find "$community" -type f -printf '%s\n' >/dev/null
cat "$community"/*/layout.json >/dev/null

ms_of() {  # wall milliseconds of one run of a shell command
  local start end
  start=$(date +%s%N)
  bash -c "$1" >/dev/null
  end=$(date +%s%N)
  awk -v ns="$((end - start))" 'BEGIN { printf "%.3f", ns / 1e6 }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

: >"$root/scan"; : >"$root/scan_base"; : >"$root/verify"; : >"$root/verify_base"; : >"$root/stamp"
for _ in $(seq "$runs"); do
  "$bench" scan "$community" 3 >>"$root/scan"
  ms_of "find '$community' -mindepth 2 -maxdepth 2 -name layout.json -print0 | xargs -0 sha256sum" >>"$root/scan_base"; echo >>"$root/scan_base"
  "$bench" verify "$community" 1 >>"$root/verify"
  ms_of "find '$community' -mindepth 2 -type f ! -name layout.json ! -name manifest.json -printf '%s\n'" >>"$root/verify_base"; echo >>"$root/verify_base"
  "$bench" stamp "$community" 5 >>"$root/stamp"
done
scan_first=$(cut -d' ' -f1 "$root/scan" | median)
scan_repeat=$(cut -d' ' -f2 "$root/scan" | median)
scan_base=$(median <"$root/scan_base")
verify_ours=$(cut -d' ' -f1 "$root/verify" | median)
verify_base=$(median <"$root/verify_base")
stamp_ours=$(cut -d' ' -f2 "$root/stamp" | median)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
printf '%-12s %10s %12s %7s\n' what ours_ms baseline_ms ratio
printf '%-12s %10s %12s %7s  (find + sha256sum of layout.json)\n' "scan" "$scan_first" "$scan_base" "$(ratio "$scan_first" "$scan_base")"
printf '%-12s %10s %12s %7s  (same process, nothing changed; stamp: %s ms)\n' "scan again" "$scan_repeat" "$scan_base" "$(ratio "$scan_repeat" "$scan_base")" "$stamp_ours"
printf '%-12s %10s %12s %7s  (find -printf %%s over the files)\n' "verify" "$verify_ours" "$verify_base" "$(ratio "$verify_ours" "$verify_base")"
printf '%-12s %10s %12s %7s  (target: under 10 ms)\n' "stamp" "$stamp_ours" "-" "-"
