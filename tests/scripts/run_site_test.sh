#!/usr/bin/env bash
# scripts/run and scripts/package and the site address, in a copy of the checkout: an address
# configuring refuses, however short, is refused with its reason and not kept (a plain run
# afterwards builds and starts, for the address the folder had before); a program built for the
# placeholder address is called one when it is built and started, and a release for it when it
# is built and packed; the release build treats warnings as errors.
# Configuring is real; set-up, the front end's build, the compile and strip are stubs, and the
# program the stub "builds" only says how it was started.
#
#   run_site_test.sh REPO
set -uo pipefail
repo=$1
failed=0
passed=0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
copy="$work/repo"
mkdir -p "$copy"
tar -C "$repo" --exclude=./.git --exclude='./build*' --exclude=./dist --exclude=./ui/node_modules --exclude=./ui/dist -cf - . |
  tar -C "$copy" -xf -

printf '#!/bin/sh\nexit 0\n' >"$copy/scripts/setup"
stubs="$work/bin"
mkdir -p "$stubs"
cat >"$stubs/npm" <<'STUB'
#!/bin/sh
[ "$*" = "run build" ] || exit 1
mkdir -p dist && echo '<!doctype html><title>page</title>' >dist/index.html
STUB
real_cmake=$(command -v cmake)
cat >"$stubs/cmake" <<STUB
#!/bin/sh
if [ "\$1" = --build ]; then
  mkdir -p "\$2/src/main/app/icons/hicolor"
  printf '#!/bin/sh\\necho "program started with [\$*]"\\n' >"\$2/src/main/app/skyloft-manager"
  cp "\$2/src/main/app/skyloft-manager" "\$2/src/main/app/skyloft-unpack"
  chmod +x "\$2/src/main/app/skyloft-manager" "\$2/src/main/app/skyloft-unpack"
  exit 0
fi
exec "$real_cmake" "\$@"
STUB
# strip --strip-unneeded -o OUT IN
cat >"$stubs/strip" <<'STUB'
#!/bin/sh
cp "$4" "$3"
STUB
chmod +x "$stubs/npm" "$stubs/cmake" "$stubs/strip"

placeholder_notice="run: the program is built for https://skyloft.example, a placeholder that reaches no real site"

# Runs scripts/run in the copy: name, expected exit code, texts the output must hold (a text
# starting with "!" must be absent, one ending in "x2" must be there twice), "--", then the
# environment assignments and arguments.
check() {
  local name=$1 expected_status=$2
  shift 2
  local expected=()
  while [ "$1" != -- ]; do
    expected+=("$1")
    shift
  done
  shift
  local status=0 output flat problem="" text count
  output=$(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY PATH="$stubs:$PATH" "$@" 2>&1) || status=$?
  # CMake wraps its messages: any run of white space may be a line break and an indent.
  flat=$(tr -s '[:space:]' ' ' <<<"$output")
  if [ "$status" -ne "$expected_status" ]; then
    problem="exit code $status, not $expected_status"
  fi
  for text in "${expected[@]}"; do
    [ -n "$problem" ] && break
    if [[ "$text" == !* ]]; then
      grep -qF -- "${text#!}" <<<"$flat" && problem="the output holds '${text#!}'"
    elif [[ "$text" == *x2 ]]; then
      count=$(grep -cF -- "${text% x2}" <<<"$output")
      [ "$count" -eq 2 ] || problem="the output holds '${text% x2}' $count times, not twice"
    else
      grep -qF -- "$text" <<<"$flat" || problem="the output lacks '$text'"
    fi
  done
  if [ -n "$problem" ]; then
    echo "FAILED $name: $problem"
    echo "$output" | tail -25 | sed 's/^/    /'
    failed=$((failed + 1))
  else
    passed=$((passed + 1))
  fi
}

run="$copy/scripts/run"
check "an http address is refused" 1 "is not an https address" "!program started" -- \
  SKYLOFT_SITE_ADDRESS=http://skyloft.example "$run" --version
check "--version after the refusal builds and starts" 0 "program started with [--version]" "$placeholder_notice x2" -- \
  "$run" --version
check "a plain run after the refusal builds and starts" 0 "program started with []" "$placeholder_notice x2" -- \
  DISPLAY=:none "$run"
check "the real site's address" 0 "== Building the program for https://hangar-nine.test" "program started with [--version]" \
  "!placeholder" -- SKYLOFT_SITE_ADDRESS=https://hangar-nine.test "$run" --version
check "a refusal keeps the address the folder had" 1 "keeps its earlier site address, https://hangar-nine.test" \
  "!program started" -- SKYLOFT_SITE_ADDRESS=https://Hangar-nine.test "$run" --version
check "a plain run after that refusal is for the real site" 0 "== Building the program for https://hangar-nine.test" \
  "program started with [--version]" "!placeholder" -- "$run" --version
check "a refused address shorter than https:// gives its reason" 1 'SKYLOFT_SITE_ADDRESS "x" is not an https address' \
  "keeps its earlier site address, https://hangar-nine.test" "!program started" -- SKYLOFT_SITE_ADDRESS=x "$run" --version
check "a plain run after the short refusal is for the real site" 0 "== Building the program for https://hangar-nine.test" \
  "program started with [--version]" -- "$run" --version

echo '{"packages": [], "texts": []}' >"$work/licenses.json"
package=("$copy/scripts/package" --public-key "$copy/README.md" --licenses "$work/licenses.json" --output "$work/dist")
package_notice="package: the program is built for https://skyloft.example, a placeholder that reaches no real site"
check "a release for the placeholder address" 0 "$package_notice x2" "package: $work/dist/" -- "${package[@]}"
if [ "$(sed -n 's/^SKYLOFT_WERROR:BOOL=//p' "$copy/build-release/CMakeCache.txt")" = ON ]; then
  passed=$((passed + 1))
else
  echo "FAILED the release build does not treat warnings as errors (SKYLOFT_WERROR)"
  failed=$((failed + 1))
fi
check "a release for the real site's address" 0 "== Building the program for https://hangar-nine.test" "!placeholder" -- \
  SKYLOFT_SITE_ADDRESS=https://hangar-nine.test "${package[@]}"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
