#!/usr/bin/env bash
# Installs the build tree into a temporary prefix, looks up the message-table accessors in the
# installed libraries, and builds the consumer against it twice, with find_package and with
# pkg-config; each must run and print through the message layer.  The consumers link as a
# user's build does by default, with --as-needed (Debian's gcc passes it unless a sanitizer is
# on; it is given here in every build, so that this test sees what users see): linking one
# library must bring every library its libraries call.
#   run.sh <build dir> <consumer source dir> <extra C flags>
set -euo pipefail
build=$1
source=$2
cflags=${3:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/qlinstall.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libkernsvc.so' | head -1)")

check() {
  local program=$1
  mkdir -p "$work/root"
  local out
  out=$(QUILLON_HOST_ROOT=$work/root LD_LIBRARY_PATH=$libdir "$program")
  if [[ "$out" != *"consumer ok"* ]]; then
    echo "install test: $program printed: $out" >&2
    exit 1
  fi
}

# Every message-table accessor is exported from its installed library.  The program links
# every installed library, so that the calls between them resolve as in any program.
here=$(dirname "$0")
libs=$(cd "$libdir" && ls lib*.so | sed 's/^lib/-l/; s/\.so$//')
cc $cflags -o "$work/accessors" "$here/accessors.c" -L"$libdir" -Wl,--no-as-needed $libs -ldl
mkdir -p "$work/root"
if ! QUILLON_HOST_ROOT=$work/root LD_LIBRARY_PATH=$libdir "$work/accessors" "$here/accessors.txt"; then
  echo "install test: accessors missing from the installed libraries" >&2
  exit 1
fi

cmake -S "$source" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_C_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="-Wl,--as-needed" >/dev/null
cmake --build "$work/cmake" >/dev/null
check "$work/cmake/consumer"

cp "$source/consumer.c" "$source/Makefile" "$work/"
PKG_CONFIG_PATH=$libdir/pkgconfig make -s -C "$work" CFLAGS="-O2 $cflags" LDFLAGS="-Wl,--as-needed" consumer
check "$work/consumer"
