#!/usr/bin/env bash
# Installs what is missing (test packages too), builds with AddressSanitizer,
# UndefinedBehaviorSanitizer and warnings as errors, fuzzes the protocol decoders
# briefly, brings up the test harness and runs every test.
# Extra arguments go to ctest (for example: -L ssh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests
# Let ccache reuse objects between clones of the repository in different folders.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORV_SANITIZE=ON -DORV_WERROR=ON >/dev/null
cmake --build build/asan
# The decoders of outside input run under libFuzzer for a short while first, so
# that CTest's summary stays the last word of the run.
scripts/run-fuzz.sh "${ORV_FUZZ_SECONDS:-20}"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-xcb}
# A hang fails under its own name within five minutes instead of holding the run
# for the default 25. The limit is far beyond any test's work: beside sixteen busy
# processes and seven other tests on eight cores a test gets a third of a core,
# and the sanitizers' start alone then takes seconds.
exec scripts/test-harness.sh -- ctest --test-dir build/asan --output-on-failure -j "$(nproc)" --timeout 300 "$@"
