#!/usr/bin/env bash
# Builds DOV_URUZA.dll for Windows with the MinGW-w64 cross compilers:
#   BUILD/i686/DOV_URUZA.dll     the 32-bit DLL a host ships (with libDOV_URUZA.dll.a to link by)
#   BUILD/x86_64/DOV_URUZA.dll   the 64-bit build, whose test hosts run under Wine
#
#   scripts/build_windows.sh [--archives DIR] [--test] [-DSETTING=VALUE ...] [BUILD]
#
# -D settings go to both CMake configurations (e.g. -DDOV_URUZA_CREDENTIALS=<folder>). BUILD
# defaults to build-windows in the checkout. OpenSSL and Crypto++ are built first from their
# release archives (see scripts/build_windows_deps.sh; DIR or $DOV_THIRDPARTY_DIR, else
# ../shared/thirdparty beside the checkout), once per archive pair. With --test the 32-bit DLL's
# shape is checked and the Windows test hosts of the 64-bit build run under Wine, in a Wine
# prefix made for this run and removed after it; then the emulated pad runs under Wine's HID stack
# (scripts/test_windows_pads.sh), in a prefix of its own.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

deps_args=()
cmake_args=()
run_tests=0
build=""
while [ $# -gt 0 ]; do
  case "$1" in
    --archives) deps_args=(--archives "$2"); shift 2 ;;
    --test) run_tests=1; shift ;;
    -D*) cmake_args+=("$1"); shift ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    *) build="$1"; shift ;;
  esac
done
build="${build:-$root/build-windows}"
jobs="${DOV_JOBS:-8}"

declare -A prefixes
while read -r target prefix; do
  prefixes[$target]="$prefix"
done < <("$root/scripts/build_windows_deps.sh" "${deps_args[@]}" i686-w64-mingw32 x86_64-w64-mingw32)

for arch in i686 x86_64; do
  target="$arch-w64-mingw32"
  echo "== DOV_URUZA.dll for $target"
  cmake -S "$root" -B "$build/$arch" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$target.cmake" \
    -DDOV_WINDOWS_DEPS_PREFIX="${prefixes[$target]}" -DDOV_URUZA_BENCH=OFF "${cmake_args[@]}" >/dev/null
  cmake --build "$build/$arch" -j"$jobs"
done
echo "built $build/i686/DOV_URUZA.dll and $build/x86_64/DOV_URUZA.dll"

[ $run_tests -eq 1 ] || exit 0

echo "== shape of the 32-bit DLL"
(cd "$build/i686" && ctest --output-on-failure)

echo "== Windows test hosts under Wine"
WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/dov_uruza_wine.XXXXXX")"
export WINEPREFIX WINEDEBUG=-all
end_wine() {
  # The prefix's server and every program it still runs end with it.
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap end_wine EXIT
# No Mono or Gecko prompts while the prefix is made.
WINEDLLOVERRIDES="mscoree,mshtml=" timeout 300 wineboot -i >/dev/null 2>&1
timeout 120 wineserver -w
# The bridge's window needs a display: a virtual one for the run.
status=0
(cd "$build/x86_64" && xvfb-run -a ctest --output-on-failure -L wine) || status=1

echo "== the emulated pad under Wine's HID stack"
"$root/scripts/test_windows_pads.sh" "$build" || status=1
exit $status
