#!/usr/bin/env bash
# Uses an installed mzk-iconv as its users would, each against an independent reference
# (Python's codecs): iconv(1) and git under the usual charset names, the command from PATH,
# and the example of the header built through pkg-config and through CMake.
#   use_installed.sh SOURCE_DIR WORK_DIR
# Where the install is found comes from the environment (PATH, GCONV_PATH,
# PKG_CONFIG_PATH, CMAKE_PREFIX_PATH): none of them for the Debian package.
set -euo pipefail
src=$1
work=$2
mkdir -p "$work"
sample=$src/examples/sample-euc-jis-2004.txt
mail=$src/examples/mail-iso-2022-jp-2004.eml

fail() { echo "use_installed: $*" >&2; exit 1; }
# The reference: FILE in CODEC, as UTF-8.
peer() { python3 -c 'import sys; sys.stdout.buffer.write(open(sys.argv[1], "rb").read().decode(sys.argv[2]).encode())' "$1" "$2"; }
peer "$sample" euc_jis_2004 > "$work/sample.utf8"
peer "$mail" iso2022_jp_2004 > "$work/mail.utf8"

# iconv(1), both ways, under the usual names (any case) and the family's own: every
# charset whose converter is installed, each on a text of its own.
iconv -l | tr ',' '\n' | sed 's/^ *//' > "$work/names"
# Python's shift_jis_2004 but for backslash and tilde, which are ASCII in the family's
# Shift_JIS-2004 and JIS X 0201 Roman in Python's (README, Shift_JIS-2004).
python3 -c 'import sys; t = open(sys.argv[1], "rb").read().decode("utf-8"); sys.stdout.buffer.write(b"\\".join(b"~".join(p.encode("shift_jis_2004") for p in s.split("~")) for s in t.split("\\")))' \
  "$work/sample.utf8" > "$work/sample.sjis"
checked=()
for names in "EUC-JIS-2004 $sample sample" "ISO-2022-JP-2004 $mail mail" \
             "SHIFT_JIS-2004 $work/sample.sjis sample"; do
  read -r charset file ref <<< "$names"
  grep -qx "MZK-$charset//" "$work/names" || continue
  grep -qx "$charset//" "$work/names" || fail "iconv -l lacks $charset beside MZK-$charset"
  for name in "$charset" "${charset,,}" "MZK-$charset"; do
    iconv -f "$name" -t UTF-8 "$file" > "$work/out" || fail "iconv -f $name failed"
    cmp -s "$work/out" "$work/$ref.utf8" || fail "iconv -f $name -t UTF-8 differs from the reference"
    iconv -f UTF-8 -t "$name" "$work/$ref.utf8" > "$work/back" || fail "iconv -t $name failed"
    cmp -s "$work/back" "$file" || fail "iconv -t $name does not give back $file"
  done
  checked+=("$charset")
done
[ ${#checked[@]} -ge 2 ] || fail "iconv -l lacks the family's converters"
echo "use_installed: iconv(1) converts ${checked[*]} under their usual names"

# The command from PATH finds its members in the installed tree.
mzk-iconv -f EUC-JIS-2004 -t UTF-8 "$sample" > "$work/out"
cmp -s "$work/out" "$work/sample.utf8" || fail "mzk-iconv -t UTF-8 differs from the reference"
echo "use_installed: $(command -v mzk-iconv) converts the sample"

# git keeps the file in the working tree in EUC-JIS-2004, in the repository in UTF-8.
repo=$work/repo
rm -rf "$repo" && git init -q "$repo"
g() { git -C "$repo" -c user.name=check -c user.email=check@localhost "$@"; }
echo '*.txt text working-tree-encoding=EUC-JIS-2004' > "$repo/.gitattributes"
cp "$sample" "$repo/sample.txt"
g add .gitattributes sample.txt
g commit -qm sample
g show HEAD:sample.txt > "$work/out"
cmp -s "$work/out" "$work/sample.utf8" || fail "git did not keep the sample in UTF-8"
rm "$repo/sample.txt" && g checkout -q -- sample.txt
cmp -s "$repo/sample.txt" "$sample" || fail "git did not write the sample back in EUC-JIS-2004"
[ -z "$(g status --porcelain)" ] || fail "git sees the checked-out sample as changed"
echo "use_installed: git working-tree-encoding=EUC-JIS-2004 round-trips the sample"

# vim, PHP and mutt, where they are installed (CI installs them). vim reads and writes the
# sample by the charset's name; PHP's iconv() reads it.
if command -v vim > /dev/null; then
  vim -u NONE -i NONE -es -c "e ++enc=euc-jis-2004 $sample" -c 'set fenc=utf-8' \
    -c "w! $work/out" -c 'q!' || true
  cmp -s "$work/out" "$work/sample.utf8" || fail "vim ++enc=euc-jis-2004 read the sample wrongly"
  vim -u NONE -i NONE -es -c "e $work/sample.utf8" -c 'set fenc=euc-jis-2004' \
    -c "w! $work/out" -c 'q!' || true
  cmp -s "$work/out" "$sample" || fail "vim fenc=euc-jis-2004 wrote the sample wrongly"
  echo "use_installed: vim reads and writes fileencoding=euc-jis-2004"
else
  echo "use_installed: no vim here, not checked"
fi
if command -v php > /dev/null; then
  php -r 'echo iconv("EUC-JIS-2004", "UTF-8", file_get_contents($argv[1]));' "$sample" > "$work/out"
  cmp -s "$work/out" "$work/sample.utf8" || fail "PHP's iconv() read the sample wrongly"
  echo "use_installed: PHP's iconv() reads EUC-JIS-2004"
else
  echo "use_installed: no php here, not checked"
fi
# mutt writes a text that ASCII cannot hold as the first charset of send_charset that can,
# 7-bit ISO-2022-JP-2004 labelled as such, and hands it to a sendmail that keeps it.
if command -v mutt > /dev/null; then
  m=$work/mutt
  mkdir -p "$m"
  printf '#!/bin/sh\ncat > "%s/sent"\n' "$m" > "$m/sendmail" && chmod +x "$m/sendmail"
  cat > "$m/muttrc" <<RC
set charset="utf-8"
set send_charset="us-ascii:iso-2022-jp-2004:utf-8"
set from="check@localhost"
set use_from=yes
set copy=no
set sendmail="$m/sendmail"
RC
  printf '森鷗外の本と𩸽の干物\n' > "$m/body"
  HOME=$m mutt -n -F "$m/muttrc" -s check to@localhost < "$m/body" > /dev/null 2>&1 \
    || fail "mutt could not send"
  grep -qi '^Content-Type: text/plain; charset=iso-2022-jp-2004$' "$m/sent" \
    || fail "mutt did not label the mail charset=iso-2022-jp-2004"
  ! LC_ALL=C grep -qP '[\x80-\xff]' "$m/sent" || fail "mutt's mail is not 7-bit"
  python3 - "$m/sent" "$m/body" <<'PY' || fail "mutt's mail does not read back as the text"
import email, sys
msg = email.message_from_binary_file(open(sys.argv[1], "rb"))
body = msg.get_payload(decode=True).decode("iso2022_jp_2004")
sys.exit(body != open(sys.argv[2], encoding="utf-8").read())
PY
  echo "use_installed: mutt sends send_charset=iso-2022-jp-2004 mail, 7-bit and labelled so"
else
  echo "use_installed: no mutt here, not checked"
fi

# The Python package, where it is installed: its codecs read the sample as Python's own.
if python3 -c 'import mzk_iconv' 2> /dev/null; then
  python3 - "$sample" <<'PY' || fail "the Python package mzk_iconv reads the sample wrongly"
import sys, mzk_iconv
data = open(sys.argv[1], "rb").read()
sys.exit(data.decode("mzk-euc-jis-2004") != data.decode("euc_jis_2004")
         or open(sys.argv[1], encoding="mzk-euc-jis-2004").read().encode("mzk-euc-jis-2004") != data)
PY
  echo "use_installed: $(command -v python3) imports mzk_iconv and reads the sample"
else
  echo "use_installed: no Python package mzk_iconv for $(command -v python3), not checked"
fi

# The example of the header, built both ways, on an illegal byte and the sample: the byte
# becomes its hex text, the rest as the reference has it.
{ printf 'A\240'; cat "$sample"; } > "$work/example.in"
{ printf 'AIL--A0'; cat "$work/sample.utf8"; } > "$work/example.want"
rm -rf "$work/pc" && cp -r "$src/examples/icv_convert" "$work/pc"
make -s -C "$work/pc" CFLAGS='-O2 -Wall -Wextra -Werror' > /dev/null
cmake -S "$src/examples/icv_convert" -B "$work/cmake" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$work/cmake" > /dev/null
for build in pc cmake; do
  "$work/$build/icv_convert" < "$work/example.in" > "$work/out" 2> /dev/null
  cmp -s "$work/out" "$work/example.want" || fail "the example built through $build converts wrongly"
done
echo "use_installed: the example builds through pkg-config and CMake and converts"
