#!/usr/bin/env bash
# The command and the host layer under valgrind: no leak and no memory error, on the
# sample and on the error paths, each with the exit status it should have.
# Usage: tests/leaks/check_leaks.sh BUILD_DIR   (a build of the default preset)
set -uo pipefail
build=${1:?usage: check_leaks.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
sample=$here/../../examples/sample-euc-jis-2004.txt
cmd=$build/bin/mzk-iconv
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# With no -t the command writes the locale's charset.
export LC_ALL=C.UTF-8

# 99 is valgrind's: a leak (definite, indirect or possible) or a memory error.
vg=(valgrind -q --leak-check=full --show-leak-kinds=definite,indirect,possible
    --errors-for-leak-kinds=definite,indirect,possible --error-exitcode=99)
passed=0 failed=0

# check NAME EXPECTED-STATUS [< INPUT] -- COMMAND...
check() {
    local name=$1 want=$2 input=$3
    shift 3
    local got
    "${vg[@]}" "$@" < "$input" > "$scratch/out" 2> "$scratch/err"
    got=$?
    if [ "$got" = "$want" ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "leak check $name: exit status $got, wanted $want"
        cat "$scratch/err"
    fi
}

printf 'ab\xa0cd' > "$scratch/illegal.txt"
printf 'ab\xa4' > "$scratch/cut.txt"
cp "$sample" "$scratch/in.txt"

check sample-ucs2 0 /dev/null "$cmd" -t UCS-2BE "$sample"
check sample-utf8 0 /dev/null "$cmd" -t UTF-8 "$sample"
check sample-stdin-file 0 "$sample" "$cmd" -c --count -t UTF-8 -o "$scratch/o.txt" -
check sample-hex 0 /dev/null "$cmd" --illegal=hex --non-identical=hex --restore-hex=both "$sample"
check list 0 /dev/null "$cmd" -l
check guess 1 /dev/null "$cmd" --guess "$sample" "$scratch/illegal.txt" "$scratch/missing.txt"
check auto-stdin 0 "$sample" "$cmd" -f auto -t UTF-16 "$sample" -
check auto-unknown 1 /dev/null "$cmd" -f auto "$scratch/illegal.txt"
check illegal 1 /dev/null "$cmd" "$scratch/illegal.txt"
check illegal-utf8-output 1 /dev/null "$cmd" -t UTF-8 -o "$scratch/o2.txt" "$sample" "$scratch/illegal.txt"
check cut-stdin 1 "$scratch/cut.txt" "$cmd" -t UTF-8
check no-module 1 /dev/null "$cmd" --module-dir=/nonexistent "$sample"
check no-encoding 1 /dev/null "$cmd" -t NO-SUCH-ENCODING "$sample"
check no-input-file 1 /dev/null "$cmd" "$scratch/missing.txt"
check output-is-input 1 /dev/null "$cmd" -o "$scratch/in.txt" "$scratch/in.txt"
check unwritable-output 1 /dev/null "$cmd" -o /nonexistent/dir/out.txt "$sample"
check bad-option 2 /dev/null "$cmd" --illegal=bogus "$sample"
check host-layer 0 /dev/null "$build/tests/host/host_tests"

echo "leak checks: $passed passed, $failed failed"
[ "$failed" = 0 ]
