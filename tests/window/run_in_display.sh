#!/usr/bin/env bash
# Runs a command on a private virtual display (no desktop, no session bus), as in CI.
set -euo pipefail
# The accessibility bus does not exist here; without this every process warns about it.
export NO_AT_BRIDGE=1
exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" "$@"
