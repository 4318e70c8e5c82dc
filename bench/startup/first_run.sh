#!/usr/bin/env bash
# A new user's first `make run`, timed from a fresh clone until the service says "serving on", for each
# branch given, one after the other in one run:
#   bench/startup/first_run.sh [JOBS] BRANCH...      e.g. bench/startup/first_run.sh 4 main my-branch
# The compiler cache is off (CMAKE_CXX_COMPILER_LAUNCHER unset), no display is used (headless), and
# ORVANT_PRO_ALLOW_SECOND is set so another copy running on this machine does not end the start.
# Each clone's build folder is then listed: its size, and any test or benchmark executable in it.
set -uo pipefail
jobs="$1"
shift
repo="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d /tmp/first-run.XXXXXX)"
trap 'rm -rf "$work"' EXIT
unset CMAKE_CXX_COMPILER_LAUNCHER DISPLAY WAYLAND_DISPLAY

printf '%-24s %10s %10s %8s %s\n' branch seconds build_MB execs "test or bench executables"
for branch in "$@"; do
    clone="$work/$branch"
    git clone -q --branch "$branch" "$repo" "$clone" || { echo "$branch: clone failed"; continue; }
    log="$work/$branch.log"
    start=$(date +%s.%N)
    # In a session of its own, so the whole run (make and the program it started) can be ended at once.
    (cd "$clone" && ORVANT_PRO_ALLOW_SECOND=1 setsid bash -c 'echo $$ >"$0"; exec make run JOBS="$1"' \
        "$work/$branch.pid" "$jobs" >"$log" 2>&1) &
    runner=$!
    seconds=""
    while kill -0 "$runner" 2>/dev/null; do
        if grep -q "serving on" "$log"; then
            seconds=$(echo "$(date +%s.%N) - $start" | bc)
            break
        fi
        sleep 0.2
    done
    [ -s "$work/$branch.pid" ] && kill -- "-$(cat "$work/$branch.pid")" 2>/dev/null
    wait "$runner" 2>/dev/null
    [ -z "$seconds" ] && { echo "$branch: no \"serving on\" (see below)"; tail -20 "$log"; }
    size=$(du -sm "$clone/build" | cut -f1)
    execs=$(find "$clone/build" -type f -perm -u+x ! -name '*.so*' ! -name '*.sh' ! -path '*/CMakeFiles/*' | wc -l)
    tests=$(find "$clone/build" -type f -perm -u+x \( -name '*_tests' -o -name '*_test' -o -name '*_bench' \
        -o -name '*_corpus' -o -name '*_fuzz' -o -name 'orvant-ui-fakes' -o -name '*_crash_writer' \) \
        -printf '%f ' | head -c 300)
    printf '%-24s %10s %10s %8s %s\n' "$branch" "${seconds:-?}" "$size" "$execs" "${tests:-none}"
    echo "  start-up lines:"; grep -v '^\[ *[0-9]*%\]' "$log" | sed -n '1,40p' | sed 's/^/    /' | tail -12
    rm -rf "$clone"
done
