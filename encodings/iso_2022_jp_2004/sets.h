// ISO-2022-JP-2004: the 7-bit form of JIS X 0213, in which escape sequences designate the
// set that the following bytes are read in. What its decoder and encoder share: the sets
// (as the values of the context's shift_state), their designations and how an escape sequence
// is read, and which plane-1 codes JIS X 0208 holds.
#ifndef MZK_ISO_2022_JP_2004_SETS_H
#define MZK_ISO_2022_JP_2004_SETS_H

#include <stdint.h>
#include <string.h>

namespace mzk {
namespace iso_2022_jp_2004 {

// The set in force, kept in shift_state between calls. 0 and 1 are what the family's
// ISO-2022-JP writers take them for: a one-byte set where a hex text is written as it is,
// and the two-byte set of ESC $ B.
enum Set : uint32_t {
    kAscii = 0,     // ESC ( B
    kJisX0208 = 1,  // ESC $ B (ESC $ @, ESC $ ( B, ESC & @ ESC $ B): plane 1 as far as JIS X 0208 goes
    kRoman = 2,     // ESC ( J: JIS X 0201 Roman, ASCII but for 0x5C (YEN SIGN) and 0x7E (OVERLINE)
    kPlane1 = 3,    // ESC $ ( Q (ESC $ ( O): the whole of plane 1
    kPlane2 = 4,    // ESC $ ( P
    kKatakana = 5,  // ESC ( I: JIS X 0201 katakana (half-width), 0x21-0x5F
    kUnknown = 6,   // the encoder's output after restored bytes, which may have designated anything
};

constexpr unsigned char kEsc = 0x1B;

// Rows 1 to 8 of JIS X 0208, each a few runs of cells; rows 9 to 15 are empty.
constexpr unsigned char kJisX0208Runs[8][13] = {
    {1, 94},                                          // symbols
    {1, 14, 26, 33, 42, 48, 60, 74, 82, 89, 94, 94},  // symbols
    {16, 25, 33, 58, 65, 90},                         // digits, Latin letters
    {1, 83},                                          // hiragana
    {1, 86},                                          // katakana
    {1, 24, 33, 56},                                  // Greek
    {1, 33, 49, 81},                                  // Cyrillic
    {1, 32},                                          // box drawing
};

// Every row (1-94) as bits: cell c is bit (c-1)%64 of word (c-1)/64.
struct JisX0208Rows {
    uint64_t bits[94][2];
};
constexpr JisX0208Rows jisx0208_rows() {
    JisX0208Rows t{};
    for (unsigned row = 1; row <= 94; ++row)
        for (unsigned cell = 1; cell <= 94; ++cell) {
            bool in = false;
            if (row >= 16) {
                in = row <= 46 || (row == 47 && cell <= 51) || (row >= 48 && row <= 83) ||
                     (row == 84 && cell <= 6);
            } else if (row <= 8) {
                for (const unsigned char* r = kJisX0208Runs[row - 1]; *r != 0; r += 2)
                    in = in || (cell >= r[0] && cell <= r[1]);
            }
            if (in) t.bits[row - 1][(cell - 1) / 64] |= uint64_t{1} << ((cell - 1) % 64);
        }
    return t;
}
constexpr JisX0208Rows kJisX0208Rows = jisx0208_rows();

// Whether row and cell (both 1-94) of plane 1 is one of the 6879 codes of JIS X 0208.
constexpr bool in_jisx0208(unsigned row, unsigned cell) {
    return (kJisX0208Rows.bits[row - 1][(cell - 1) / 64] >> ((cell - 1) % 64)) & 1;
}

// The designations read, with the set of each. None is the beginning of another, so the
// first one that the input matches whole is the one.
struct Designation {
    const char* bytes;
    Set set;
};
constexpr Designation kDesignations[] = {
    {"\x1b(B", kAscii},   {"\x1b(J", kRoman},     {"\x1b(I", kKatakana},
    {"\x1b$B", kJisX0208}, {"\x1b$@", kJisX0208}, {"\x1b$(B", kJisX0208},
    // The announcer of JIS X 0208's 1990 edition before its designation.
    {"\x1b&@\x1b$B", kJisX0208},
    {"\x1b$(Q", kPlane1}, {"\x1b$(O", kPlane1},  // the 2004 and the 2000 edition of plane 1
    {"\x1b$(P", kPlane2},
};

// An escape sequence at the front of the input (p[0] is ESC, n bytes at hand).
struct Escape {
    enum Kind { Designates, Illegal, Incomplete } kind;
    Set set;       // Designates: the set
    unsigned len;  // Designates: its bytes; Illegal: the bytes read, the last of them the bad one
};

inline Escape read_escape(const unsigned char* p, uint64_t n) {
    // The designations that the encoders write, at once; the table has the last word.
    if (n >= 3 && p[2] == 'B' && (p[1] == '(' || p[1] == '$'))
        return {Escape::Designates, p[1] == '(' ? kAscii : kJisX0208, 3};
    if (n >= 4 && p[1] == '$' && p[2] == '(' && (p[3] == 'Q' || p[3] == 'P'))
        return {Escape::Designates, p[3] == 'Q' ? kPlane1 : kPlane2, 4};
    unsigned longest = 0;  // the longest match of the input with the front of a designation
    for (const Designation& d : kDesignations) {
        const unsigned len = static_cast<unsigned>(strlen(d.bytes));
        unsigned k = 0;
        while (k < len && k < n && p[k] == static_cast<unsigned char>(d.bytes[k])) ++k;
        if (k == len) return {Escape::Designates, d.set, len};
        if (k > longest) longest = k;
    }
    if (longest == n) return {Escape::Incomplete, kAscii, 0};  // what follows may complete it
    return {Escape::Illegal, kAscii, longest + 1};
}

}  // namespace iso_2022_jp_2004
}  // namespace mzk

#endif
