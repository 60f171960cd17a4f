#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer) and runs
# each for a fixed time, several at once. A crash, leak, time-out or oracle failure fails the
# run, and the input that caused it is printed in hex.
# Usage: scripts/fuzz.sh [seconds per target, default 60] [build dir] [target names...]
# DOV_FUZZ_JOBS caps how many targets run at once (default: the number of cores).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
build="${2:-$root/build-fuzz}"
shift 2 || shift $# || true
jobs="${DOV_FUZZ_JOBS:-$(nproc)}"

"$root/scripts/setup.sh" clang libclang-rt-14-dev
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOV_URUZA_FUZZ=ON \
  -DDOV_URUZA_SANITIZE=address,undefined -DDOV_URUZA_TESTS=OFF -DDOV_URUZA_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_targets

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for src in "$root"/fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Anything that logs writes into a drive C of its own.
export DOV_URUZA_DRIVE_C="$work/drive_c"
mkdir -p "$DOV_URUZA_DRIVE_C"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# One target: the repository's seeds are read, new inputs go to a corpus of this run only.
# Its report goes to a file, printed once every target has finished.
run_one() {
  local name="$1" dir="$work/$1"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  local seeds="$root/fuzz/corpus/$name"
  [ -d "$seeds" ] || seeds=""
  if "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$dir/artifacts/" "$dir/corpus" $seeds \
       >"$dir/output" 2>&1; then
    local runs
    runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$dir/output" | grep -o '[0-9]*$' | tail -n1)"
    echo "ok     $name: ${runs:-?} executions in ${seconds} s" >"$dir/report"
    return 0
  fi
  {
    echo "FAILED $name"
    tail -n 60 "$dir/output"
    for artifact in "$dir"/artifacts/*; do
      [ -f "$artifact" ] || continue
      echo "failing input $(basename "$artifact") ($(stat -c %s "$artifact") bytes, hex):"
      od -An -tx1 -v "$artifact"
    done
  } >"$dir/report"
  return 1
}
export -f run_one
export work root build seconds

status=0
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}' || status=1
for name in "${targets[@]}"; do cat "$work/$name/report" 2>/dev/null || echo "FAILED $name: no report"; done
exit $status
