#!/usr/bin/env bash
# The package installed as Python users install it: into a fresh virtual environment of
# each Python given, with pip, offline, then used from elsewhere.
#
#     python/tests/install_check.sh [PYTHON...]     (default: python3)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
for python in "${@:-python3}"; do
  venv="$(mktemp -d)"
  trap 'rm -rf "$venv"' EXIT
  "$python" -m venv "$venv"
  "$venv/bin/python" -m pip install --quiet --no-index "$here"
  (cd / && "$venv/bin/python" - <<'PY')
import os, sys, tempfile
import mzk_iconv
assert {"mzk-euc-jis-2004", "mzk-iso-2022-jp-2004"} <= set(mzk_iconv.codec_names())
assert mzk_iconv.__file__.startswith(sys.prefix), mzk_iconv.__file__
with tempfile.TemporaryDirectory() as tmp:
    path = os.path.join(tmp, "f.txt")
    for name in mzk_iconv.codec_names():
        with open(path, "w", encoding=name) as f:
            f.write("ですか")
        with open(path, encoding=name) as f:
            assert f.read() == "ですか", name
print("installed:", mzk_iconv.__file__, mzk_iconv.codec_names())
PY
  rm -rf "$venv"
  trap - EXIT
done
