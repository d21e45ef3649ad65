#!/usr/bin/env bash
# Speed of the folder scan, the folders stamp and the layout verification over a generated
# Community folder of 2,000 packages (manifest.json, layout.json and 50 files each), each
# against a standard-tool baseline run in the same script. Run by hand:
#   bench/library_scan.sh [build folder]
# Prints the best of several runs and the ratio ours / baseline.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target library_bench >/dev/null
bench="$build/bench/library_bench"

root=$(mktemp -d /tmp/skyloft-bench-XXXXXX)
trap 'rm -rf "$root"' EXIT
community="$root/sim/Community"
mkdir -p "$community"

echo "generating 2000 packages in $root ..."
python3 - "$community" <<'PY'
import json, os, sys
community = sys.argv[1]
for p in range(2000):
    folder = os.path.join(community, f"creator-package-{p:04d}")
    os.makedirs(os.path.join(folder, "SimObjects", "Airplanes"), exist_ok=True)
    content = []
    for f in range(50):
        rel = f"SimObjects/Airplanes/file-{f:02d}.bin"
        data = b"x" * (100 + f)
        with open(os.path.join(folder, rel), "wb") as out:
            out.write(data)
        content.append({"path": rel, "size": len(data), "date": 133000000000000000})
    with open(os.path.join(folder, "layout.json"), "w") as out:
        json.dump({"content": content}, out, indent=2)
    with open(os.path.join(folder, "manifest.json"), "w") as out:
        json.dump({"title": f"Package {p}", "creator": "Bench", "package_version": "1.0.0", "content_type": "AIRCRAFT"}, out)
PY

# Warm the page cache so both sides read from memory.
find "$community" -type f -printf '%s\n' >/dev/null
cat "$community"/*/layout.json >/dev/null

best_of() {  # best wall time in ms of 5 runs of a shell command
  local best=""
  for _ in 1 2 3 4 5; do
    local start end ms
    start=$(date +%s%N)
    bash -c "$1" >/dev/null
    end=$(date +%s%N)
    ms=$(( (end - start) / 1000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  awk -v us="$best" 'BEGIN { printf "%.3f", us / 1000 }'
}

scan_base=$(best_of "find '$community' -mindepth 2 -maxdepth 2 -name layout.json -print0 | xargs -0 sha256sum")
verify_base=$(best_of "find '$community' -mindepth 2 -type f ! -name layout.json ! -name manifest.json -printf '%s\n'")
read -r scan_ours scan_rows < <("$bench" scan "$community" 5)
read -r verify_ours verify_rows < <("$bench" verify "$community" 5)
read -r stamp_ours _ < <("$bench" stamp "$community" 20)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
printf '%-8s %10s %12s %7s\n' what ours_ms baseline_ms ratio
printf '%-8s %10s %12s %7s  (%s rows; find + sha256sum of layout.json)\n' scan "$scan_ours" "$scan_base" "$(ratio "$scan_ours" "$scan_base")" "$scan_rows"
printf '%-8s %10s %12s %7s  (%s rows; find -printf %%s over the listed files)\n' verify "$verify_ours" "$verify_base" "$(ratio "$verify_ours" "$verify_base")" "$verify_rows"
printf '%-8s %10s %12s %7s  (target: under 10 ms)\n' stamp "$stamp_ours" "-" "-"
