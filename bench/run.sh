#!/usr/bin/env bash
# Builds the benchmarks, prepares the corpora when they are missing, and prints the
# comparison with the peers and the command end to end:
#
#     bench/run.sh [--reps N]
#
# The micro-benchmarks per code set are build/bench/bench/mzk_decoder_bench.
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
cmake --build build/bench -j8 > /dev/null

for c in edict enamdict kana ascii mixed big; do
  if [ ! -s "bench/corpora/$c.euc" ]; then python3 bench/prepare_corpora.py; break; fi
done

build/bench/bench/mzk_compare --reps "$reps"

# The command end to end on the big corpus to /dev/null, against iconv(1), in turn.
big=bench/corpora/big.euc
echo
echo "Command end to end, $(($(stat -c %s $big) / 1000000)) MB to /dev/null, medians of 5 runs in turn:"
declare -a ours theirs
ours_rss=0
theirs_rss=0
for i in 1 2 3 4 5; do
  read -r t m < <( { /usr/bin/time -f '%e %M' build/bench/bin/mzk-iconv "$big" > /dev/null; } 2>&1 )
  ours+=("$t"); [ "$m" -gt "$ours_rss" ] && ours_rss=$m
  read -r t m < <( { /usr/bin/time -f '%e %M' iconv -f EUC-JISX0213 -t UCS-2BE "$big" > /dev/null; } 2>&1 )
  theirs+=("$t"); [ "$m" -gt "$theirs_rss" ] && theirs_rss=$m
done
median() { printf '%s\n' "$@" | sort -n | sed -n 3p; }
mo=$(median "${ours[@]}")
mt=$(median "${theirs[@]}")
echo "| command | seconds | peak RSS |"
echo "|---|---:|---:|"
printf '| mzk-iconv | %s | %d KiB |\n' "$mo" "$ours_rss"
printf '| iconv -f EUC-JISX0213 -t UCS-2BE | %s | %d KiB |\n' "$mt" "$theirs_rss"
awk -v a="$mt" -v b="$mo" 'BEGIN { printf "mzk-iconv is %.2fx as fast as iconv(1)\n", a / b }'
