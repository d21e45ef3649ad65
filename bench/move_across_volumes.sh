#!/usr/bin/env bash
# Speed of moving one add-on folder between two volumes (/tmp and /dev/shm) into the storage
# folder and back, against two baselines, each followed by `rm -rf` of the source in the same
# script: `cp -a`, and `tar c | tar x`, which copies through a stream (cp -a maps a fresh buffer
# for every file on this kind of machine, a cost the move does not have to pay). Run by hand:
#   bench/move_across_volumes.sh [build folder] [size in MiB, default 2048]
# The add-on holds many small files and a few large ones. When /dev/shm or /tmp has too little
# room, the size is lowered to what fits and the script says so. Ours and the baselines take
# turns in each of three rounds; prints the median run of each and the ratios ours / baseline
# per direction.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
size_mib=${2:-2048}
cmake --build "$build" --target move_tool >/dev/null
tool="$(pwd)/$build/bench/move_tool"

free_mib() { df -Pm "$1" | awk 'NR == 2 { print $4 }'; }
if [ "$(stat -f -c %i /tmp)" = "$(stat -f -c %i /dev/shm)" ]; then
  echo "/tmp and /dev/shm are one volume here; nothing to measure" >&2
  exit 1
fi
# Each side holds the add-on and, during a move, its copy: keep a margin of a quarter.
fits=$(( $(free_mib /dev/shm) < $(free_mib /tmp) ? $(free_mib /dev/shm) : $(free_mib /tmp) ))
fits=$(( fits * 3 / 4 ))
if [ "$size_mib" -gt "$fits" ]; then
  echo "only ${fits} MiB fit on both volumes: using that instead of ${size_mib} MiB"
  size_mib=$fits
fi

here=$(mktemp -d /tmp/skyloft-move-XXXXXX)
there=$(mktemp -d /dev/shm/skyloft-move-XXXXXX)
trap 'rm -rf "$here" "$there"' EXIT
community="$here/sim/Community"
store="$there/Store"
mkdir -p "$community" "$store"

echo "generating a ${size_mib} MiB add-on in $community/Big ..."
python3 - "$community/Big" "$size_mib" <<'PY'
import os, sys
folder, size_mib = sys.argv[1], int(sys.argv[2])
total = size_mib * 1024 * 1024
large = total * 6 // 10 // 3            # three large files: 60 %
block = os.urandom(1 << 20)
for i in range(3):
    os.makedirs(os.path.join(folder, "Textures"), exist_ok=True)
    with open(os.path.join(folder, "Textures", f"large-{i}.bin"), "wb") as out:
        left = large
        while left > 0:
            out.write(block[: min(left, len(block))])
            left -= len(block)
small_total = total - 3 * large         # the rest: files of 2 to 64 KiB in 100 folders
written, n = 0, 0
while written < small_total:
    size = 2048 + (n * 7919) % (62 * 1024)
    sub = os.path.join(folder, "SimObjects", f"part-{n % 100:03d}")
    os.makedirs(sub, exist_ok=True)
    with open(os.path.join(sub, f"file-{n:06d}.bin"), "wb") as out:
        out.write(block[: size])
    written += size
    n += 1
with open(os.path.join(folder, "manifest.json"), "w") as out:
    out.write('{"title": "Big", "creator": "Bench"}')
print(f"{n} small files and 3 large ones")
PY

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Copies folder $1/$3 into $2 through tar, then removes the source.
tar_move() { (cd "$1" && tar cf - "$3") | (cd "$2" && tar xf -) && rm -rf "${1:?}/$3"; }

# Warm the page cache with one untimed round trip.
cp -a "$community/Big" "$store/Big" && rm -rf "$community/Big"
cp -a "$store/Big" "$community/Big" && rm -rf "$store/Big"

ours_in=(); ours_back=(); base_in=(); base_back=(); tar_in=(); tar_back=()
# Each timed step starts with the disk's write-back done (sync, untimed): otherwise a step pays
# for flushing what the one before it wrote, and the runs vary by a factor of ten.
for round in 1 2 3; do
  sync; t0=$(now); "$tool" to-library "$community" "$store" Big; t1=$(now)
  ours_in+=("$(elapsed "$t0" "$t1")")
  sync; t0=$(now); "$tool" to-community "$community" "$store" Big; t1=$(now)
  ours_back+=("$(elapsed "$t0" "$t1")")
  # The move keeps the add-on switched on, so the baseline also leaves it in Community.
  sync; t0=$(now); cp -a "$community/Big" "$store/Big" && rm -rf "$community/Big"; t1=$(now)
  base_in+=("$(elapsed "$t0" "$t1")")
  sync; t0=$(now); cp -a "$store/Big" "$community/Big" && rm -rf "$store/Big"; t1=$(now)
  base_back+=("$(elapsed "$t0" "$t1")")
  sync; t0=$(now); tar_move "$community" "$store" Big; t1=$(now)
  tar_in+=("$(elapsed "$t0" "$t1")")
  sync; t0=$(now); tar_move "$store" "$community" Big; t1=$(now)
  tar_back+=("$(elapsed "$t0" "$t1")")
done

report() {
  local label=$1 ours=$2 base=$3 tar=$4
  printf '%-28s ours %7.3f s   cp -a + rm -rf %7.3f s (ratio %.2f)   tar | tar + rm -rf %7.3f s (ratio %.2f)\n' "$label" "$ours" \
    "$base" "$(awk -v a="$ours" -v b="$base" 'BEGIN { print a / b }')" "$tar" "$(awk -v a="$ours" -v b="$tar" 'BEGIN { print a / b }')"
}
echo "add-on size: ${size_mib} MiB"
report "/tmp -> /dev/shm (storage)" "$(median "${ours_in[@]}")" "$(median "${base_in[@]}")" "$(median "${tar_in[@]}")"
report "/dev/shm -> /tmp (back)" "$(median "${ours_back[@]}")" "$(median "${base_back[@]}")" "$(median "${tar_back[@]}")"
echo "all runs (s): in ${ours_in[*]} / ${base_in[*]} / ${tar_in[*]}; back ${ours_back[*]} / ${base_back[*]} / ${tar_back[*]}"
