#!/usr/bin/env bash
# Runs a command on a display that has an old-style (XEmbed) system tray, as older desktop panels
# provide, and no StatusNotifier host. Usage: with_xembed_tray.sh TRAY_PROGRAM COMMAND...
set -euo pipefail
tray_program=$1
shift
coproc TRAY { exec "$tray_program"; }
tray_pid=$TRAY_PID
trap 'kill "$tray_pid" 2>/dev/null || true' EXIT
read -r ready <&"${TRAY[0]}" || true
if [ "$ready" != "tray: ready" ]; then
  echo "with_xembed_tray: the tray did not start" >&2
  exit 1
fi
"$@"
