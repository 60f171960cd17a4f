#!/usr/bin/env bash
# Runs one Windows test program under Wine, bounded in time. The caller provides WINEPREFIX (a
# prefix made for the run, see scripts/build_windows.sh). The program's own closing line
# decides the result; a non-zero status of Wine is printed as a line of its own so that the
# test fails on it too.
set -uo pipefail
if [ -z "${WINEPREFIX:-}" ] || [ ! -d "$WINEPREFIX" ]; then
  echo "wine_run: WINEPREFIX names no prefix" >&2
  exit 1
fi
export WINEDEBUG="${WINEDEBUG:--all}"
wine="$(command -v wine)"
timeout -k 10 "${DOV_WINE_TIMEOUT:-240}" "$wine" "$@"
status=$?
[ $status -eq 0 ] || echo "wine exit status $status"
exit $status
