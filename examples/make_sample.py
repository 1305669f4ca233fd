#!/usr/bin/env python3
"""Writes sample-euc-jis-2004.txt, a short text that touches every code set of
EUC-JIS-2004. Run once; the file it writes is kept in the repository."""
import pathlib

LINES = [
    "mzk-iconv sample / 見本",
    "ASCII: Hello, world! 0123456789 ~{}",
    "半角カナ: ｻﾝﾌﾟﾙ ﾃｷｽﾄ",
    "ひらがな・カタカナ・漢字: 日本語の文字を変換します。",
    "合成文字 (two characters each): か゚ き゚ ㇷ゚ ˩˥",
    "BMPの外 (U+FFFD in UCS-2): 𠀋 𠂉",
    "第二面: 丂 乀 殛 稸",
]

text = "\n".join(LINES) + "\n"
data = text.encode("euc_jis_2004")
out = pathlib.Path(__file__).with_name("sample-euc-jis-2004.txt")
out.write_bytes(data)
print(f"{out.name}: {len(data)} bytes")
