#!/usr/bin/env bash
# Starts the real program in a private home and runtime folder and checks, for each form of
# launch, its exit code and its log: the fixture page logging through the bridge and invoking
# quit_app; a second start handing a deep link to the first; set-up failures ending with a
# "crash: " line and 101; the usage asked for anywhere, printed with nothing else done.
#
#   app_launch_test.sh PROGRAM FIXTURES SITE_ADDRESS    (the address the program was built for)
set -uo pipefail
app=$1
fixtures=$2
site=$3
failed=0
passed=0
home=""

new_home() {
  home=$(mktemp -d)
  mkdir -m 0700 "$home/run"
}

# Runs the program with the private folders; extra environment assignments come first.
run_app() {
  env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state" XDG_DATA_HOME="$home/data" \
    XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run" "$@"
}

log_file() { echo "$home/state/skyloft.manager/logs/manager.log"; }

report() {
  local name=$1 problem=$2
  if [ -n "$problem" ]; then
    echo "FAILED $name: $problem"
    cat "$(log_file)" 2>/dev/null
    failed=$((failed + 1))
  else
    passed=$((passed + 1))
  fi
  rm -rf "$home"
}

# Waits (bounded in count) until the log holds a line matching the pattern.
wait_for_line() {
  local pattern=$1
  for _ in $(seq 1 600); do
    grep -q -- "$pattern" "$(log_file)" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

check_launch() {
  local expected_start=$1
  shift
  new_home
  local status=0 problem=""
  run_app SKYLOFT_UI_DIR="$fixtures/window-app" "$app" "$@" || status=$?
  if [ "$status" -ne 0 ]; then
    problem="exit code $status"
  elif ! grep -qx "[0-9TZ:-]* INFO  $expected_start" "$(log_file)"; then
    problem="no line '$expected_start'"
  elif ! grep -A1 -x "[0-9TZ:-]* INFO  $expected_start" "$(log_file)" | tail -n 1 | grep -qE "^[0-9TZ:-]* INFO  built for the site $site(, a placeholder|$)"; then
    problem="the start line is not followed by one naming the site $site"
  elif ! grep -q " INFO  ui: fixture loaded$" "$(log_file)"; then
    problem="the page's bridge call was not logged"
  elif ! grep -q "^Exec=\".*skyloft-manager\" %u$" "$home/data/applications/skyloft-manager.desktop"; then
    problem="the deep-link handler was not registered"
  fi
  report "launch with [$*]" "$problem"
}

check_second_start() {
  local name=$1 link=$2 expected=$3
  shift 3
  new_home
  local problem="" first_status=0 second_status=0
  run_app SKYLOFT_UI_DIR="$fixtures/window-deeplink" "$app" "skyloft-manager://login?token=first" &
  local first=$!
  if ! wait_for_line "ui: listening"; then
    problem="the first start's page did not come up"
  else
    run_app "$app" "$@" "$link" || second_status=$?
    [ "$second_status" -ne 0 ] && problem="the second start ended with $second_status"
  fi
  if [ -z "$problem" ] && [ -z "$expected" ]; then
    # Nothing may reach the page: a follow-up start with a link must be the first to arrive.
    expected='["skyloft-manager://install?addon=9"]'
    run_app "$app" "skyloft-manager://install?addon=9" || problem="the follow-up start failed"
  fi
  if [ -z "$problem" ]; then
    wait_for_line "ui: new deep link" || problem="no new deep link reached the page"
  fi
  wait "$first" || first_status=$?
  expected=${expected//\?/ QUERY }
  if [ -z "$problem" ]; then
    if [ "$first_status" -ne 0 ]; then
      problem="quit_app ended the first start with $first_status"
    elif ! grep -qF 'ui: first deep link ["skyloft-manager://login QUERY token=first"]' "$(log_file)"; then
      problem="the first start's own link was not current"
    elif ! grep -qF "ui: new deep link $expected" "$(log_file)"; then
      problem="the page got another link than $expected"
    elif ! grep -qF "ui: current deep link $expected" "$(log_file)"; then
      problem="the handed link did not become the current one"
    elif [[ "$link" == skyloft-manager:* ]] && ! grep -qF "INFO  a second start handed over a link to ${link%%\?*}" "$(log_file)"; then
      problem="the hand-over of the link was not logged"
    elif grep -q "a second start handed over a link to .*[?]" "$(log_file)"; then
      problem="the logged hand-over kept the link's query"
    fi
  fi
  [ -n "$problem" ] && kill "$first" 2>/dev/null
  report "second start: $name" "$problem"
}

check_setup_failure() {
  local fault=$1 expected=$2
  new_home
  local status=0 problem=""
  run_app SKYLOFT_UI_DIR="$fixtures/window-app" SKYLOFT_TEST_FAULT="$fault" "$app" || status=$?
  if [ "$status" -ne 101 ]; then
    problem="exit code $status, not 101"
  elif ! grep -q " ERROR crash: .*$expected" "$(log_file)"; then
    problem="no crash line with '$expected'"
  fi
  report "set-up failure [$fault]" "$problem"
}

# An installed program owns the menu entry and the scheme's default: a build started beside it
# leaves both as they are, and the installed program's own start puts a changed entry back.
check_copy_beside_installed() {
  new_home
  local problem="" status=0 release="$home/Downloads/skyloft-manager"
  mkdir -p "$release"
  cp "$app" "$release/skyloft-manager"
  printf 'Skyloft Manager program folder\nversion 0.1.7\n' >"$release/skyloft-manager.program"
  local entry="$home/data/applications/skyloft-manager.desktop" defaults="$home/config/mimeapps.list"
  local launcher="$home/.local/bin/skyloft-manager"
  run_app "$release/skyloft-manager" --install >/dev/null || status=$?
  local installed_entry installed_defaults
  installed_entry=$(cat "$entry" 2>/dev/null)
  installed_defaults=$(cat "$defaults" 2>/dev/null)
  if [ "$status" -ne 0 ]; then
    problem="--install ended with $status"
  elif ! grep -qx "Exec=\"$launcher\" %u" <<<"$installed_entry"; then
    problem="the installed entry does not start the launcher: $installed_entry"
  else
    run_app SKYLOFT_UI_DIR="$fixtures/window-app" "$app" || status=$?
    if [ "$status" -ne 0 ]; then
      problem="the build ended with $status"
    elif ! grep -q " INFO  ui: fixture loaded$" "$(log_file)"; then
      problem="the build's page did not come up"
    elif [ "$(cat "$entry")" != "$installed_entry" ]; then
      problem="the build rewrote the installed entry: $(cat "$entry")"
    elif [ "$(cat "$defaults")" != "$installed_defaults" ]; then
      problem="the build changed mimeapps.list: $(cat "$defaults")"
    else
      # As a build of an earlier version left it.
      printf '[Desktop Entry]\nType=Application\nName=Skyloft Manager\nExec="%s" %%u\nNoDisplay=true\n' "$app" >"$entry"
      rm -f "$(log_file)"
      run_app SKYLOFT_UI_DIR="$fixtures/window-app" "$launcher" || status=$?
      if [ "$status" -ne 0 ]; then
        problem="the installed program ended with $status"
      elif [ "$(cat "$entry")" != "$installed_entry" ]; then
        problem="the installed program's start did not put its entry back: $(cat "$entry")"
      fi
    fi
  fi
  report "a build beside the installed program" "$problem"
}

check_no_display() {
  new_home
  local status=0 problem="" said
  said=$(unset DISPLAY WAYLAND_DISPLAY; run_app "$app" 2>&1 >/dev/null) || status=$?
  if [ "$status" -ne 101 ]; then
    problem="exit code $status, not 101"
  elif ! grep -qx "error while running the Skyloft Manager: no display could be opened" <<<"$said"; then
    problem="standard error said '$said'"
  fi
  report "no display" "$problem"
}

# Asking for the usage, wherever it stands, prints it and does nothing else: without a display
# it neither fails nor writes anything into the home folder (the runtime folder stays empty).
check_help() {
  new_home
  local status=0 problem="" said written
  said=$(unset DISPLAY WAYLAND_DISPLAY; run_app "$app" "$@" 2>&1) || status=$?
  written=$(cd "$home" && find . -mindepth 1 ! -path ./run)
  if [ "$status" -ne 0 ]; then
    problem="exit code $status"
  elif [ "$(head -n 1 <<<"$said")" != "Usage: skyloft-manager [--minimized | skyloft-manager://LINK]" ]; then
    problem="it said '$(head -n 3 <<<"$said")'"
  elif [ -n "$written" ]; then
    problem="it wrote into the home folder: $(tr '\n' ' ' <<<"$written")"
  fi
  report "usage with [$*]" "$problem"
}

check_help --help
check_help -h
check_help --install --help
check_help --uninstall -h
check_help --help --minimized
check_help --minimized --help
check_help "skyloft-manager://install?addon=1" -h

check_launch "started 0.1.7"
check_launch "started 0.1.7 in the background" --minimized
check_launch "started 0.1.7" --Minimized
check_launch "started 0.1.7" --minimized=yes

check_second_start "a deep link" "skyloft-manager://install?addon=1&item=2" '["skyloft-manager://install?addon=1&item=2"]'
check_second_start "a deep link after --minimized" "skyloft-manager://install?addon=3" "" --minimized
check_second_start "a link of another scheme" "https://skyloft.example/" ""

check_copy_beside_installed
check_no_display
check_setup_failure tray "set-up failed: the tray icon could not be built: injected for a test"
check_setup_failure data-folder "set-up failed: the data folder is not known: injected for a test"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
