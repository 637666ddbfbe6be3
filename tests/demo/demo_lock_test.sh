#!/usr/bin/env bash
# scripts/demo while another demo holds its folder, with a session bus and without one (then the
# script starts a bus of its own, which sees no other launcher): refused at once with one line
# saying where, before anything is built or removed.
#   demo_lock_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
source "$source_dir/tests/support/script_case.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/tw-demo-lock.XXXXXX")
trap 'rm -rf "$work"' EXIT

build="$work/build"
mkdir -p "$build/demo/data" "$work/run"
echo "the first demo's log" >"$build/demo/data/launcher.log"
# The first demo's hold on its folder, as scripts/demo takes it.
exec {first}<"$build/demo"
flock -n "$first"

failed=0
for bus in "unix:path=$work/no-bus" ""; do
  rc=0
  env -i PATH="$PATH" HOME="$work" DISPLAY=:99 XDG_RUNTIME_DIR="$work/run" TW_BUILD_DIR="$build" \
    ${bus:+DBUS_SESSION_BUS_ADDRESS="$bus"} \
    timeout 30 "$source_dir/scripts/demo" {first}<&- >"$work/out" 2>"$work/err" || rc=$?
  want="scripts/demo: another demo is already running in $build/demo; close its launcher window first"
  problems=()
  ((rc == 1)) || problems+=("exit code $rc, not 1")
  # A bus of its own may add the bus daemon's lines.
  [[ $(grep -v '^dbus-daemon\[' "$work/err") == "$want" ]] ||
    problems+=("its error output was not the one line")
  [[ ! -s $work/out ]] || problems+=("it printed on its output")
  [[ $(ls -A "$build") == demo && $(ls -A "$build/demo") == data ]] ||
    problems+=("the build folder changed: $(ls -A "$build" "$build/demo" | tr '\n' ' ')")
  [[ $(cat "$build/demo/data/launcher.log") == "the first demo's log" ]] ||
    problems+=("the first demo's log changed")
  report_case "session bus: ${bus:-none}" "$work/out" "$work/err" "${problems[@]}" || failed=1
done
exit "$failed"
