#!/usr/bin/env bash
# Prepares this Debian 12 machine for the Windows cross build:
#  - installs the MinGW-w64 cross compiler (posix threads), wine and the MinGW zlib;
#  - builds libpng and libjpeg for MinGW-w64 from Debian's own source packages
#    (fetched through apt, whose signed indexes check every file; the upstream
#    tarballs are also checked against the checksums below), as static libraries,
#    into a cache outside the source tree that later runs reuse.
# Prints the folders of the built libraries, separated by ';', on standard output,
# everything else on standard error (pass them to CMake as DRN_MINGW_PREFIX). Run as root (or with sudo available).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CACHE="${DRN_MINGW_CACHE:-$HOME/.cache/drn-mingw}"
TRIPLE=x86_64-w64-mingw32

# Upstream tarballs of Debian 12's source packages, by file name.
declare -A PINNED_SHA256=(
  [libpng1.6_1.6.39.orig.tar.gz]=a00e9d2f2f664186e4202db9299397f851aea71b36a35e74910b8820e380d441
  [libjpeg-turbo_2.1.5.orig.tar.gz]=254f3642b04e309fee775123133c6464181addc150499561020312ec61c1bf7c
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO="sudo"
  fi
fi

log () { echo "setup-windows: $*" >&2; }

# ---- packages -------------------------------------------------------------------
PACKAGES=(
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev
  wine wine64
  dpkg-dev cmake ninja-build ccache libgtest-dev juce-modules-source fst-dev
)
missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ] && [ -z "$SUDO" ]; then
    log "missing packages (${missing[*]}); run this script as root."
    exit 1
  fi
  log "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update >&2
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}" >&2
fi

# ---- image libraries for MinGW ------------------------------------------------------
# The source version follows the build machine's own packages of the libraries
# (security updates included): the version apt would install of the binary package first,
# then the other versions of the source package that apt knows, newest first (a
# mirror may list a source version before it serves its files). Each version is
# built once into a folder of its own under the cache.
safe () { printf '%s' "$1" | tr -c 'A-Za-z0-9.+-' '_'; }
candidate () { apt-cache policy "$1" | sed -n 's/^ *Candidate: *//p' | grep -vx '(none)' || true; }
source_versions () { apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: *//p' | sort -rV | uniq || true; }
versions_of () {   # versions_of <source package> <binary package>
  { candidate "$2"; source_versions "$1"; } | awk 'NF && ! seen[$0]++'
}
# The recipe number changes whenever the way of building them changes.
RECIPE=4
prefix_of () { echo "$CACHE/$TRIPLE/r$RECIPE-$1-$(safe "$2")"; }

have_sources () {
  apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -qx Sources
}
ensure_sources () {   # source packages need deb-src lines: the same mirrors and suites as the binary ones
  have_sources && return 0
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: *deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      | $SUDO tee /etc/apt/sources.list.d/drn-deb-src.sources >/dev/null
  elif [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' \
      | $SUDO tee /etc/apt/sources.list.d/drn-deb-src.list >/dev/null
  else
    log "no apt sources found to derive source entries from"
    exit 1
  fi
  log "added source package entries; updating the package lists"
  $SUDO apt-get update >/dev/null
}

check_tarballs () {   # every upstream tarball in a folder must match its pinned checksum
  local folder="$1" tarball name sum checked=0
  for tarball in "$folder"/*.orig.tar.*; do
    [ -f "$tarball" ] || continue
    name="$(basename "$tarball")"
    sum="$(sha256sum "$tarball" | cut -d' ' -f1)"
    if [ -z "${PINNED_SHA256[$name]:-}" ]; then
      log "no checksum known for $name ($sum): check it and add it to scripts/setup-windows.sh"
      return 1
    fi
    if [ "$sum" != "${PINNED_SHA256[$name]}" ]; then
      log "checksum mismatch for $name: $sum"
      return 1
    fi
    checked=1
  done
  [ "$checked" -eq 1 ]
}

build_library () {   # build_library <source package> <binary package> <cmake options...>; prints its prefix
  local package="$1" binary="$2" version prefix work source
  shift 2
  for version in $(versions_of "$package" "$binary"); do
    prefix="$(prefix_of "$package" "$version")"
    if [ -f "$prefix/.complete" ]; then
      log "$package $version: cached in $prefix"
      echo "$prefix"
      return 0
    fi
    ensure_sources
    work="$CACHE/work/$package"
    rm -rf "$work"
    mkdir -p "$work/source"
    # apt checks every file of the source package against its signed indexes.
    if ! (cd "$work/source" && apt-get source -q "$package=$version" >/dev/null 2>"$work/apt.log"); then
      log "$package $version: source not available ($(grep '^E:' "$work/apt.log" | head -n 1)); trying an older version"
      continue
    fi
    check_tarballs "$work/source" || exit 1
    source="$(find "$work/source" -mindepth 1 -maxdepth 1 -type d | head -n 1)"

    log "$package $version: building for $TRIPLE"
    # Dates written into the libraries come from the package's changelog, so that
    # every build of one version gives the same bytes.
    local epoch
    epoch="$(cd "$source" && dpkg-parsechangelog -STimestamp 2>/dev/null || echo 0)"
    SOURCE_DATE_EPOCH="$epoch" cmake -S "$source" -B "$work/build" -G Ninja \
          -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
          -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$work/prefix" \
          -DCMAKE_C_COMPILER_LAUNCHER=ccache "$@" >"$work/build.log" 2>&1 \
      && SOURCE_DATE_EPOCH="$epoch" cmake --build "$work/build" --target install >>"$work/build.log" 2>&1 \
      || { tail -n 30 "$work/build.log" >&2; log "$package $version: build failed"; exit 1; }

    # Debian's framework reads the library's internal declarations too (as Debian
    # installs them): jpegint.h beside jpeglib.h.
    if [ -f "$source/jpegint.h" ] && [ -d "$work/prefix/include" ]; then
      cp "$source/jpegint.h" "$work/prefix/include/"
    fi
    # The Windows jconfig.h declares `boolean` (unsigned char, as the library was
    # built) only when <rpcndr.h> has not: the framework includes jpeglib.h inside a
    # namespace of its own after <windows.h>, and needs the declaration there too.
    local jconfig="$work/prefix/include/jconfig.h"
    if [ -f "$jconfig" ] && grep -q '__RPCNDR_H__' "$jconfig"; then
      sed -i '/^#ifndef __RPCNDR_H__/{N;N;s/^#ifndef __RPCNDR_H__[^\n]*\n\(typedef unsigned char boolean;\)\n#endif/\1/}' "$jconfig"
      if grep -q '__RPCNDR_H__' "$jconfig" || ! grep -q '^typedef unsigned char boolean;' "$jconfig"; then
        log "jconfig.h of $package $version has changed: cannot adapt its boolean"
        exit 1
      fi
    fi

    rm -rf "$prefix"
    mkdir -p "$(dirname "$prefix")"
    mv "$work/prefix" "$prefix"
    touch "$prefix/.complete"
    rm -rf "$work"
    echo "$prefix"
    return 0
  done
  log "$package: no version could be fetched"
  exit 1
}

JPEG_PREFIX="$(build_library libjpeg-turbo libjpeg62-turbo-dev \
  -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JPEG8=OFF)"
PNG_PREFIX="$(build_library libpng1.6 libpng-dev \
  -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON \
  -DZLIB_LIBRARY="/usr/$TRIPLE/lib/libz.a" -DZLIB_INCLUDE_DIR="/usr/$TRIPLE/include")"

for f in "$JPEG_PREFIX/include/jpeglib.h" "$JPEG_PREFIX/include/jpegint.h" "$JPEG_PREFIX/lib/libjpeg.a" "$PNG_PREFIX/include/png.h" "$PNG_PREFIX/lib/libpng16.a"; do
  if [ ! -f "$f" ]; then
    log "the image library build left no $f"
    exit 1
  fi
done
echo "$PNG_PREFIX;$JPEG_PREFIX"
