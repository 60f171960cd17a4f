#!/usr/bin/env bash
# The emulated pad under Wine's own HID stack: the Linux relay runs the pad of emulator/, our
# HID minidriver (built into BUILD/x86_64/pads by scripts/build_windows.sh) serves it to Wine's
# hidclass, and the Windows hosts see it through hid.dll and SetupAPI (hid_transport_host) and
# through DOV_URUZA.dll (pad_host), one pad kind per Wine session.
#
#   scripts/test_windows_pads.sh [BUILD]      (BUILD defaults to build-windows)
#
# Each run ends with its own "N passed, M failed" line and is judged by it, not by Wine's exit
# status. Wine runs in a prefix made for this run and removed after it; every program is bounded
# with timeout. Ends with "pads under Wine: N runs passed, M failed".
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-windows}"
pads="$build/x86_64/pads"
jobs="${DOV_JOBS:-8}"

echo "== the pad relay (Linux)"
cmake -S "$root" -B "$build/relay" -DDOV_URUZA_TESTS=OFF -DDOV_URUZA_BENCH=OFF >/dev/null &&
  cmake --build "$build/relay" -j"$jobs" --target dov_pad_relay >/dev/null || { echo "relay build failed"; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/dov_uruza_pads.XXXXXX")"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
relay_pid=""
finish() {
  [ -n "$relay_pid" ] && kill "$relay_pid" 2>/dev/null
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap finish EXIT

start=$SECONDS
WINEDLLOVERRIDES="mscoree,mshtml=" timeout 300 wineboot -i >/dev/null 2>&1
timeout 120 wineserver -w
echo "prefix made in $((SECONDS - start)) s"

# Wine 8 gives a device one interface, for its first top-level collection only: the relay
# serves one root device per collection (six: an encrypting pad's pen, control and four data
# collections; devices a pad has no collection for do not start).
"$build/relay/dov_pad_relay" --per-collection --port-file "$work/port" >"$work/relay.log" 2>&1 &
relay_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port="$(cat "$work/port" 2>/dev/null)"
[ -n "$port" ] || { echo "the relay did not start"; exit 1; }
cp "$build/x86_64/DOV_URUZA.dll" "$pads/"
out="$(timeout 60 wine "$pads/install_pad.exe" add "$(winepath -w "$pads/dovpad.sys")" "$port" 6 2>&1)" ||
  { printf '%s\n' "$out"; echo "install_pad failed"; exit 1; }

# The relay's pad is chosen before Wine starts the driver for it.
set_pad() {
  exec 3<>"/dev/tcp/127.0.0.1/$port" || return 1
  printf '\x02\x00\x00\x00CT' >&3
  echo "pad $1" >&3
  read -r -t 10 -u 3 reply
  exec 3>&-
  [[ "$reply" == ok* ]]
}

# Under a display Wine lists a monitor, whose EDID the DLL host then looks up.
display=()
command -v xvfb-run >/dev/null && display=(xvfb-run -a)

passed=0
failed=0
run() { # kind program
  local kind="$1" program="$2" out
  if ! set_pad "$kind"; then
    echo "$program $kind: the relay refused the pad"; failed=$((failed + 1)); return
  fi
  # Fresh devices for each run (a run may remove them); Wine starts their driver when it
  # starts again.
  wineserver -k >/dev/null 2>&1; wineserver -w >/dev/null 2>&1
  if ! out="$(timeout 60 wine "$pads/install_pad.exe" devices 6 2>&1)"; then
    printf '%s\n' "$out"; echo "$program $kind: install_pad failed"; failed=$((failed + 1)); return
  fi
  wineserver -k >/dev/null 2>&1; wineserver -w >/dev/null 2>&1
  out="$(cd "$pads" && timeout -k 10 120 "${display[@]}" wine "$program.exe" "$port" "$kind" 2>&1)"
  local closing
  closing="$(printf '%s\n' "$out" | grep -E '^[0-9]+ passed, [0-9]+ failed' | tail -1)"
  if [[ "$closing" =~ ^[1-9][0-9]*\ passed,\ 0\ failed ]]; then
    passed=$((passed + 1))
    printf '%s\n' "$out" | grep '^observed:'
  else
    failed=$((failed + 1))
    printf '%s\n' "$out" | grep -v '^ok:'
  fi
  echo "$program $kind: ${closing:-no closing line}"
}

run plain10 hid_transport_host
run encrypting hid_transport_host
for kind in plain10 plain14 plain34 legacy sm4 aes; do run "$kind" pad_host; done
echo "pads under Wine: $passed runs passed, $failed failed ($((SECONDS - start)) s)"
[ "$failed" -eq 0 ]
