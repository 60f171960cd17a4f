#!/usr/bin/env bash
# Installs what the build needs on a Debian or Ubuntu machine (only the packages that are missing).
# Extra package names given as arguments are installed the same way.
set -euo pipefail
packages=(build-essential cmake pkg-config libssl-dev libcrypto++-dev libgtest-dev libgmock-dev libbenchmark-dev "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
