#!/usr/bin/env bash
# Builds the benchmarks, prepares the corpora when they are missing, and prints the
# comparison of every member with the peers, the Python codecs with Python's, and the
# command end to end:
#
#     bench/run.sh [--reps N]
#
# The micro-benchmarks per code set and member are build/bench/bench/mzk_decoder_bench.
set -euo pipefail
cd "$(dirname "$0")/.."

reps=15
if [ "${1:-}" = "--reps" ]; then reps=$2; fi

# Google Benchmark for the micro-benchmarks, GNU time for the command's peak memory.
missing=()
for pkg in libbenchmark-dev time; do
  dpkg -s "$pkg" > /dev/null 2>&1 || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

cmake --preset bench -B build/bench > /dev/null
cmake --build build/bench -j6 > /dev/null

for c in edict.euc enamdict.euc kana.euc ascii.euc mixed.euc big.euc edict.sjis \
    enamdict.sjis kana.sjis ascii.sjis mixed.sjis big.sjis enamdict.utf8 kana.utf8; do
  if [ ! -s "bench/corpora/$c" ]; then python3 bench/prepare_corpora.py; break; fi
done

build/bench/bench/mzk_compare --reps "$reps"

# The Python package's codecs against Python's own.
echo
PYTHONPATH=build/bench/python python3 bench/python_codecs.py --reps "$reps"

# The command end to end on the big corpus to /dev/null, against iconv(1), in turn.
echo
python3 bench/end_to_end.py build/bench/bin/mzk-iconv bench/corpora/big.euc --reps 5

# Shift_JIS-2004 both ways on the dense corpus (the manual pages) and on ENAMDICT, against
# iconv(1) with the C library's SHIFT_JISX0213.
for c in kana enamdict; do
  echo
  python3 bench/end_to_end.py build/bench/bin/mzk-iconv bench/corpora/$c.sjis --reps 5 \
    --from SHIFT_JIS-2004 --to UTF-8,UTF-16LE
  python3 bench/end_to_end.py build/bench/bin/mzk-iconv bench/corpora/$c.utf8 --reps 5 \
    --from UTF-8 --to SHIFT_JIS-2004
done

# The Shift_JIS-2004 corpora, written by the C library, read as it reads them but for the
# stated renderings and written back byte for byte.
echo
python3 bench/check_corpora.py build/bench/lib/mzk-iconv

# -c on through the C library: dropping every character costs no more than keeping them.
echo
python3 bench/drop_bench.py build/bench/bin/mzk-iconv --reps 5

# Open, convert 16 bytes and close through iconv(3): the converter against EUC-JISX0213.
echo
build/bench/bench/mzk_open_bench

# About 37 KB through iconv(3) into output buffers of 256 B, 1 KB and 64 KB.
echo
build/bench/bench/mzk_pieces_bench --reps 5
