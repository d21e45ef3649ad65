#!/usr/bin/env bash
# Times the whole sync (a 20,000-add-on site library from the stand-in site, 2,000 package
# folders) against the curl command line fetching the same pages, and prints the ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target sync_bench >/dev/null
exec build/bench/sync_bench
