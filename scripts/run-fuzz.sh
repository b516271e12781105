#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (every library instrumented) and runs each
# for a short while. Crashes and sanitizer reports fail the run; the inputs that
# caused them are left in build/fuzz/artifacts. (No debug info: clang 14 cannot
# emit it for coroutines under these sanitizers.)
#   scripts/run-fuzz.sh [seconds per target, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-${ORV_FUZZ_SECONDS:-20}}
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++-14 \
  -DORV_FUZZ=ON -DORV_BUILD_BENCH=OFF >/dev/null
targets=(orv-sftp-decoder-fuzz monitor_parser_fuzzer terminal_emulator_fuzzer output_highlighter_fuzzer
  x11_event_fuzzer)
# Inputs each target starts from (replies of a real sftp-server, output of the real
# status script, terminal output of real programs, and log and shell lines of the
# kinds the highlighter colours), so a run gets past the first byte checks at once.
# They are read, never written: what the fuzzer finds goes to the working corpus.
declare -A seeds=(
  [orv-sftp-decoder-fuzz]=tests/OVSFTP/fuzz/seeds
  [monitor_parser_fuzzer]=tests/OVMonitor/seeds
  [terminal_emulator_fuzzer]=tests/OVTerminalEngine/seeds
  [output_highlighter_fuzzer]=tests/OVTerminalText/seeds
  [x11_event_fuzzer]=tests/OVX11/fuzz-seeds
)
cmake --build build/fuzz --target "${targets[@]}"
mkdir -p build/fuzz/artifacts
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in "${targets[@]}"; do
  corpus="build/fuzz/corpus/$target"
  mkdir -p "$corpus"
  echo "fuzzing $target for ${seconds}s"
  "build/fuzz/bin/$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="build/fuzz/artifacts/$target-" "$corpus" "${seeds[$target]}" 2>&1 | tail -n 12
  [[ ${PIPESTATUS[0]} -eq 0 ]] || { echo "fuzzing $target failed" >&2; exit 1; }
done
