#!/usr/bin/env bash
# cmake --install of a build into a prefix of its own, used from there as its users would:
# the converters through GCONV_PATH, the rest through PATH, PKG_CONFIG_PATH and
# CMAKE_PREFIX_PATH.
#   prefix_install.sh SOURCE_DIR BUILD_DIR WORK_DIR
set -euo pipefail
src=$1
build=$2
work=$3
rm -rf "$work" && mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" > /dev/null
libdir=$(ls -d "$prefix"/lib*/mzk-iconv | head -n1)
libdir=${libdir%/mzk-iconv}
PYTHONPATH=$prefix/lib/python3/dist-packages PATH=$prefix/bin:$PATH GCONV_PATH=$libdir/mzk-iconv/gconv PKG_CONFIG_PATH=$libdir/pkgconfig \
  CMAKE_PREFIX_PATH=$prefix "$src/tests/package/use_installed.sh" "$src" "$work/use"
