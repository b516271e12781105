#!/usr/bin/env bash
# The tab-strip test's steps (local tabs whose welcome cards gather their facts on
# the worker pool, one closed while it gathers) in several processes at once, each
# running them a few times in a row and then exiting, again and again: whatever the
# steps leave on the pool must end before the application object goes, on every
# exit. Any crash, sanitizer report or failure fails the whole run.
# Usage: exit_stress.sh <ui_main_test binary> <processes at once> <runs each> <repeats per run>
set -u
binary=$1 copies=$2 runs=$3 repeats=$4
filter='TerminalAreaTest.TabStripSelectsClosesReordersAndOffersItsMenu'
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

one_copy() {
    local copy=$1 run
    for ((run = 1; run <= runs; ++run)); do
        "$binary" --gtest_filter="$filter" --gtest_repeat="$repeats" --gtest_brief=1 >"$logs/$copy" 2>&1
        local status=$?
        if ((status != 0)); then
            echo "process $copy, run $run failed (status $status):"
            cat "$logs/$copy"
            return 1
        fi
    done
}

pids=()
for ((copy = 1; copy <= copies; ++copy)); do
    one_copy "$copy" &
    pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do
    wait "$pid" || failed=1
done
exit $failed
