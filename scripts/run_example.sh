#!/usr/bin/env bash
# Set-up, build and the example host against the emulated pad. Arguments go to read_pen.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target read_pen
"$build/read_pen" "$@"
