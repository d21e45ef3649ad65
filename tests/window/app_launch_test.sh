#!/usr/bin/env bash
# Starts the real program on the fixture page, which logs through the bridge and invokes
# quit_app; checks the exit code and the log for each form of launch.
set -uo pipefail
app=$1
fixture=$2
failed=0
passed=0

check_launch() {
  local expected_start=$1
  shift
  local home
  home=$(mktemp -d)
  local status=0
  HOME=$home XDG_CONFIG_HOME=$home/config XDG_STATE_HOME=$home/state XDG_DATA_HOME=$home/data \
    XDG_CACHE_HOME=$home/cache SKYLOFT_UI_DIR=$fixture "$app" "$@" || status=$?
  local log=$home/state/skyloft.manager/logs/manager.log
  local problem=""
  if [ "$status" -ne 0 ]; then
    problem="exit code $status"
  elif ! grep -qx "[0-9TZ:-]* INFO  $expected_start" "$log"; then
    problem="no line '$expected_start'"
  elif ! grep -q " INFO  ui: fixture loaded$" "$log"; then
    problem="the page's bridge call was not logged"
  fi
  if [ -n "$problem" ]; then
    echo "FAILED launch with [$*]: $problem"
    cat "$log" 2>/dev/null
    failed=$((failed + 1))
  else
    passed=$((passed + 1))
  fi
  rm -rf "$home"
}

check_launch "started 0.1.7"
check_launch "started 0.1.7 in the background" --minimized
check_launch "started 0.1.7" --Minimized
check_launch "started 0.1.7" --minimized=yes

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
