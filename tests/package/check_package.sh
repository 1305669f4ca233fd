#!/usr/bin/env bash
# The Debian package on this machine, for real: built by CPack, installed with dpkg -i,
# used with no GCONV_PATH as other programs use it (use_installed.sh), then purged, after
# which the system must be as it was: the same iconv -l, the C library's converter
# directory and its files as they were, no file of the package left. Needs root. The
# package is purged on every way out, a failed step or an interruption included.
#   check_package.sh            (from anywhere; builds build/package)
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
cd "$src"
[ "$(id -u)" = 0 ] || { echo "check_package: needs root (dpkg -i)" >&2; exit 1; }
work=$(mktemp -d /tmp/mzk-package.XXXXXX)
deb=
gconv=

installed() {
  local status
  status=$(dpkg-query -W -f='${db:Status-Status}' mzk-iconv 2> /dev/null) || return 1
  [ -n "$status" ] && [ "$status" != not-installed ]
}
direct=0
# What cmake --install put straight under /usr, out again: what it listed, and the
# package's files in case it stopped before it could list them (its manual page is
# compressed, cmake's not), then the directories among them that only they filled.
uninstall_direct() {
  [ "$direct" = 1 ] || return 0
  { dpkg-deb -c "$deb" | awk '{ print substr($6, 2) }'
    [ ! -e build/package/install_manifest.txt ] || cat build/package/install_manifest.txt
  } > "$work/direct.files"
  while read -r f; do [ -d "$f" ] || rm -f "$f"; done < "$work/direct.files"
  sort -r "$work/direct.files" | while read -r d; do
    [ ! -d "$d" ] || rmdir --ignore-fail-on-non-empty "$d"
  done
  [ ! -e "$gconv/gconv-modules.cache" ] || iconvconfig
  direct=0
}
cleanup() {
  if installed; then dpkg --purge mzk-iconv > "$work/purge.log" 2>&1 || cat "$work/purge.log" >&2; fi
  uninstall_direct
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# A copy left by a run that could not clean up (killed) goes first: the system as it is
# without the package is the one to come back to.
if installed; then
  echo "check_package: purging an mzk-iconv left installed"
  dpkg --purge mzk-iconv > /dev/null
fi

rm -f build/package/mzk-iconv_*.deb
cmake --workflow --preset package > "$work/build.log" 2>&1 || { tail -n 40 "$work/build.log"; exit 1; }
deb=$(ls build/package/mzk-iconv_*.deb)
gconv=$(sed -n 's/^MZK_SYSTEM_GCONV_DIR:PATH=//p' build/package/CMakeCache.txt)
[ -d "$gconv" ] || { echo "check_package: no converter directory of the C library" >&2; exit 1; }

# What must come back: the names iconv knows, the C library's converter directory file by
# file with contents, every path under /usr and /etc, and dpkg's view of the C library.
snapshot() {
  env -u GCONV_PATH iconv -l > "$1.iconv"
  (cd "$gconv" && find . -type f -print0 | sort -z | xargs -0 sha256sum && find . | sort) > "$1.gconv"
  find /usr /etc -xdev -print 2> /dev/null | sort > "$1.paths"
  dpkg --verify libc6 > "$1.libc6" 2>&1 || true
}
snapshot "$work/before"
cache=$gconv/gconv-modules.cache
[ ! -e "$cache" ] || cp "$cache" "$work/before.cache"
for name in EUC-JIS-2004 ISO-2022-JP-2004 SHIFT_JIS-2004; do
  if grep -qx " *$name//" "$work/before.iconv"; then
    echo "check_package: note: the C library already has $name, which the package leaves to it"
  fi
done

dpkg -i "$deb" > "$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
echo "check_package: installed $(basename "$deb"):"
dpkg -L mzk-iconv | while read -r f; do [ -f "$f" ] && echo "  $f"; done

# Installed, the C library's names are all still there, beside the package's own.
env -u GCONV_PATH iconv -l > "$work/during.iconv"
tr ',' '\n' < "$work/before.iconv" | sed 's/^ *//;/^$/d' | sort > "$work/before.names"
tr ',' '\n' < "$work/during.iconv" | sed 's/^ *//;/^$/d' | sort > "$work/during.names"
if [ -n "$(comm -23 "$work/before.names" "$work/during.names")" ]; then
  echo "check_package: installing hid names of the C library:" >&2
  comm -23 "$work/before.names" "$work/during.names" >&2
  exit 1
fi
echo "check_package: names added to iconv -l: $(comm -13 "$work/before.names" "$work/during.names" | tr '\n' ' ')"

# Configured again with the package installed, the build still leaves the usual names to
# the package, which answers to them, and only the C library's own to the C library.
cc -o "$work/probe" "$src/cmake/gconv_probe.c"
bash "$src/tests/package/probe_test.sh" "$work/probe" "$gconv"

# The command's own check finds the converters in the C library's directory, their names in
# its gconv-modules.d and their members where the members are installed.
env -u GCONV_PATH /usr/bin/mzk-iconv --check-gconv "$gconv" | grep -q 'from its own directory, with no GCONV_PATH' \
  || { echo "check_package: mzk-iconv --check-gconv $gconv fails" >&2; exit 1; }
echo "check_package: mzk-iconv --check-gconv $gconv finds the converters"

# An upgrade of the C library brings back its own module cache, without the package's
# converters; the package's trigger on the directory makes it anew.
if [ -e "$cache" ]; then
  cp "$work/before.cache" "$cache"
  if echo | env -u GCONV_PATH iconv -f EUC-JIS-2004 -t UTF-8 > /dev/null 2>&1; then
    echo "check_package: the C library's own cache has EUC-JIS-2004: no test of the trigger" >&2
    exit 1
  fi
  dpkg-trigger --by-package=libc6 --no-await "$gconv"
  dpkg --triggers-only mzk-iconv > /dev/null
  echo | env -u GCONV_PATH iconv -f EUC-JIS-2004 -t UTF-8 > /dev/null \
    || { echo "check_package: the trigger did not bring the converters back" >&2; exit 1; }
  echo "check_package: a change of $gconv by the C library's package makes the cache anew"
fi

env -u GCONV_PATH -u PKG_CONFIG_PATH -u CMAKE_PREFIX_PATH -u MZK_ICONV_PATH \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  "$src/tests/package/use_installed.sh" "$src" "$work/use"

dpkg --purge mzk-iconv > "$work/purge.log" 2>&1 || { cat "$work/purge.log"; exit 1; }

# The same build installed by cmake --install straight into /usr, without the package:
# the C library's cache is made anew there too.
direct=1
cmake --install build/package > "$work/direct.log" 2>&1 || { cat "$work/direct.log"; exit 1; }
echo | env -u GCONV_PATH iconv -f EUC-JIS-2004 -t UTF-8 > /dev/null \
  || { echo "check_package: after cmake --install into /usr, iconv lacks EUC-JIS-2004" >&2; exit 1; }
uninstall_direct
echo "check_package: cmake --install into /usr alone makes the converters known too"

snapshot "$work/after"
status=0
for part in iconv gconv paths libc6; do
  if ! diff -u "$work/before.$part" "$work/after.$part" > "$work/diff.$part"; then
    echo "check_package: after the purge, $part differs from before:" >&2
    head -n 40 "$work/diff.$part" >&2
    status=1
  fi
done
[ $status = 0 ] && echo "check_package: purged; iconv -l, the C library's converters and /usr, /etc as before"
exit $status
