#!/usr/bin/env bash
# The probe of cmake/gconv_probe.c names the C library's directory and, of the names asked,
# those the C library converts itself: not the family's, by an alias or its own name.
#   probe_test.sh PROBE EXPECTED_DIR
set -euo pipefail
out=$("$1" EUC-JIS-2004 EUC-JISX0213 MZK-EUC-JIS-2004 ISO-2022-JP-2004 ISO-2022-JP-3 SHIFT_JISX0213)
want="dir $2
known EUC-JISX0213
known ISO-2022-JP-3
known SHIFT_JISX0213"
if [ "$out" != "$want" ]; then
  printf 'probe said:\n%s\nexpected:\n%s\n' "$out" "$want" >&2
  exit 1
fi
