#!/bin/bash
# Builds the probe with another site address and checks every address it prints.
# Usage: check.sh BUILD_FOLDER CXX_COMPILER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
rm -rf "$build"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$2" -DSKYLOFT_SITE_ADDRESS=https://hangar-nine.test >/dev/null
cmake --build "$build" >/dev/null
expected='site-origin https://hangar-nine.test
api-base https://hangar-nine.test/api/v1
image-origin https://images.hangar-nine.test
store-download-host downloads.hangar-nine.test
program-site-origin https://hangar-nine.test
program-image-origin https://images.hangar-nine.test
update-endpoint https://hangar-nine.test/manager/latest.json
img-src '"'self'"' data: https://images.hangar-nine.test'
actual=$("$build/site_address_probe")
if [ "$actual" != "$expected" ]; then
  diff <(echo "$expected") <(echo "$actual") || true
  echo "the probe built for https://hangar-nine.test prints other addresses (above: expected, then printed)" >&2
  exit 1
fi
echo "every address follows SKYLOFT_SITE_ADDRESS"
