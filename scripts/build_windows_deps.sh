#!/usr/bin/env bash
# Builds the Windows dependencies of DOV_URUZA (OpenSSL's static libcrypto and Crypto++'s static
# library) for MinGW-w64 targets from their release archives.
#
#   scripts/build_windows_deps.sh [--archives DIR] TARGET...
#
# TARGET is i686-w64-mingw32 or x86_64-w64-mingw32. The archives (openssl-3.0.13.tar.gz,
# cryptopp-8.9.0.tar.gz) are taken from DIR, else $DOV_THIRDPARTY_DIR, else ../shared/thirdparty
# beside the checkout. Each target is installed into a cache outside the checkout,
# ${DOV_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/dov_uruza/windows-deps}/TARGET-KEY,
# where KEY is made from the archives' sha256 sums and this script's own, so a second run reuses
# it. Prints one line "TARGET PREFIX" per target on standard output; progress goes to stderr.
set -euo pipefail
script_dir="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$script_dir/.." && pwd)"

archives="${DOV_THIRDPARTY_DIR:-$root/../shared/thirdparty}"
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --archives) archives="$2"; shift 2 ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || { echo "usage: $0 [--archives DIR] TARGET..." >&2; exit 2; }

openssl_archive="$archives/openssl-3.0.13.tar.gz"
cryptopp_archive="$archives/cryptopp-8.9.0.tar.gz"
for a in "$openssl_archive" "$cryptopp_archive"; do
  [ -f "$a" ] || { echo "missing archive: $a" >&2; exit 1; }
done

cache="${DOV_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/dov_uruza/windows-deps}"
key="$(sha256sum "$openssl_archive" "$cryptopp_archive" "$0" | cut -d' ' -f1 | sha256sum | cut -c1-16)"
jobs="${DOV_JOBS:-8}"

build_openssl() { # target source-dir prefix
  local target="$1" src="$2" prefix="$3" config
  case "$target" in
    i686-*) config=mingw ;;
    x86_64-*) config=mingw64 ;;
  esac
  # Static libcrypto only; the CAPI engine is left out so that nothing needs crypt32. The
  # library is linked into a DLL that runs inside other programs: it neither reads a
  # configuration file from the build machine's folder names (which mean nothing, or something
  # planted, on the Windows machine) nor loads engines or providers from disk.
  (cd "$src" &&
    CC="$target-gcc-posix" AR="$target-ar" RANLIB="$target-ranlib" RC="$target-windres" \
      ./Configure "$config" no-shared no-tests no-capieng no-module no-dso no-autoload-config \
      --prefix="$prefix" --libdir=lib &&
    make -j"$jobs" build_libs &&
    make install_dev)
}

build_cryptopp() { # target source-dir prefix
  local target="$1" src="$2" prefix="$3"
  (cd "$src" &&
    make -f GNUmakefile-cross -j"$jobs" static CXX="$target-g++-posix" AR="$target-ar" \
      RANLIB="$target-ranlib" CXXFLAGS="-DNDEBUG -O2" &&
    make -f GNUmakefile-cross install-lib PREFIX="$prefix")
  # Crypto++'s makefile writes no pkg-config file; the project finds Crypto++ through one.
  mkdir -p "$prefix/lib/pkgconfig"
  cat >"$prefix/lib/pkgconfig/libcryptopp.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: Crypto++
Description: Crypto++ class library (static, $target)
Version: 8.9.0
Libs: -L\${libdir} -lcryptopp
Libs.private: -lws2_32 -lbcrypt
Cflags: -I\${includedir}
EOF
}

for target in "${targets[@]}"; do
  case "$target" in
    i686-w64-mingw32|x86_64-w64-mingw32) ;;
    *) echo "unknown target: $target" >&2; exit 2 ;;
  esac
  prefix="$cache/$target-$key"
  if [ -f "$prefix/.complete" ]; then
    echo "windows deps for $target: cached in $prefix" >&2
  else
    echo "windows deps for $target: building into $prefix" >&2
    mkdir -p "$cache"
    work="$(mktemp -d "$cache/.build-$target.XXXXXX")"
    staging="$prefix.partial.$$"
    rm -rf "$staging"
    log="$work/build.log"
    if ! {
      tar -xzf "$openssl_archive" -C "$work" &&
      tar -xzf "$cryptopp_archive" -C "$work" &&
      build_openssl "$target" "$work/openssl-3.0.13" "$staging" &&
      build_cryptopp "$target" "$work/cryptopp-8.9.0" "$staging"
    } >"$log" 2>&1; then
      tail -n 40 "$log" >&2
      echo "windows deps for $target: build failed (log: $log)" >&2
      exit 1
    fi
    # The prefix is written into the pkg-config files, so the staging folder is built at its
    # final name's sibling and the files are rewritten on the move.
    sed -i "s|$staging|$prefix|g" "$staging"/lib/pkgconfig/*.pc
    touch "$staging/.complete"
    # A prefix left unfinished goes; one that another run finished meanwhile stays (either
    # copy is the same build).
    [ -f "$prefix/.complete" ] || rm -rf "$prefix"
    mv -T "$staging" "$prefix" 2>/dev/null || rm -rf "$staging"
    rm -rf "$work"
  fi
  echo "$target $prefix"
done
