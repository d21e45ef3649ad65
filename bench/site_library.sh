#!/usr/bin/env bash
# Times reading a 20,000-add-on site library from the stand-in site against the curl command
# line fetching the same pages, and prints the ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target site_library_bench >/dev/null
exec build/bench/site_library_bench
