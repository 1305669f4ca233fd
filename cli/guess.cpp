#include "guess.h"

#include <algorithm>
#include <climits>

#include "sets.h"
#include "x0213_tables.h"

namespace mzk {

const char* guessed_name(Guessed e) {
    switch (e) {
        case Guessed::Ascii: return "ASCII";
        case Guessed::Utf8: return "UTF-8";
        case Guessed::Utf16: return "UTF-16";
        case Guessed::Utf32: return "UTF-32";
        case Guessed::EucJis2004: return "EUC-JIS-2004";
        case Guessed::ShiftJis2004: return "SHIFT_JIS-2004";
        case Guessed::Iso2022Jp2004: return "ISO-2022-JP-2004";
    }
    return "?";
}

namespace {

constexpr int kOut = INT_MIN;  // the character is no part of a text: its reader falls out

// How plausible a character is in Japanese text, in points. Kana and the common kanji
// score, ASCII is neutral (every reading has the same), and what a wrong reading makes of
// the bytes costs: half-width katakana, the kanji that JIS X 0213 added to JIS X 0208,
// codes that no character has.
int weight(uint32_t c) {
    if (c < 0x80) return c == 0 ? kOut : 0;
    if (c < 0xA0) return kOut;  // C1 controls
    if (c < 0xC0) return 0;     // Latin-1 signs
    if (c < 0x180) return 3;    // Latin-1 and Latin Extended-A letters
    if (c < 0x370) return c < 0x300 ? -2 : -4;  // IPA, modifiers; combining marks
    if (c >= 0x3041 && c <= 0x309F) return 6;  // hiragana
    if (c >= 0x30A0 && c <= 0x30FF) return 4;  // katakana
    if (c >= 0x3000 && c <= 0x303F) return 2;  // Japanese punctuation
    if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
        (c >= 0xF900 && c <= 0xFAFF)) {
        // By where JIS X 0213 has it: level 1 (rows 16-47), level 2 (48-84), or added.
        const uint16_t code = _mzk_x0213_from_bmp[c];
        if (code == MZK_NO_CODE || (code & 0x80) == 0) return -4;  // none, or plane 2
        const unsigned row = ((code >> 8) & 0x7F) - 0x20;
        return row >= 16 && row <= 47 ? 4 : row >= 48 && row <= 84 ? 1 : -4;
    }
    if (c >= 0xFF01 && c <= 0xFF5E) return 1;   // full-width ASCII
    // Half-width katakana, and the more so its punctuation, which a misread kana of
    // EUC-JIS-2004 begins with (0xA4, 0xA5).
    if (c >= 0xFF61 && c <= 0xFF65) return -5;
    if (c >= 0xFF66 && c <= 0xFF9F) return -2;
    if (c >= 0xE000 && c <= 0xF8FF) return -10;  // private use
    if (c == 0xFFFD || c > 0xFFFF) return -6;
    if (c >= 0x2000 && c <= 0x2BFF) return 0;   // punctuation, symbols, arrows, boxes
    if (c >= 0x370 && c <= 0x4FF) return 2;     // Greek, Cyrillic
    return -2;
}

// A JIS X 0213 plane entry: a BMP value, or a marker (no character, a pair, a code point
// above U+FFFF).
int entry_weight(uint16_t v) {
    if (v == MZK_UNMAPPED) return -12;
    if (v == MZK_PAIR || (v >= 0xD800 && v < 0xDC00)) return -6;
    return weight(v);
}

// Adds a character's points, or rules the reader out.
template <class R>
void take(R& r, int w) {
    if (w == kOut) {
        r.alive = false;
    } else {
        r.score += w;
    }
}

inline bool euc_byte(unsigned b) { return b - 0xA1u <= 0xFEu - 0xA1u; }

}  // namespace

int shift_jis_2004_index(unsigned lead, unsigned trail) {
    if (trail < 0x40 || trail == 0x7F || trail > 0xFC) return -1;
    const unsigned second = trail >= 0x9F;  // the even row of the lead's two
    const unsigned cell = second ? trail - 0x9E : trail - 0x3F - (trail >= 0x80);
    unsigned plane = 1, row;
    if (lead >= 0x81 && lead <= 0x9F) {
        row = (lead - 0x81) * 2 + 1 + second;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        row = (lead - 0xC1) * 2 + 1 + second;
    } else if (lead >= 0xF0 && lead <= 0xFC) {
        // Plane 2 has only rows 1, 3-5, 8, 12-15 and 78-94; the first leads share them out.
        static const unsigned char kRows[5][2] = {{1, 8}, {3, 4}, {5, 12}, {13, 14}, {15, 78}};
        plane = 2;
        row = lead <= 0xF4 ? kRows[lead - 0xF0][second] : (lead - 0xF5) * 2 + 79 + second;
    } else {
        return -1;
    }
    return static_cast<int>((plane - 1) * 8836 + (row - 1) * 94 + cell - 1);
}

Guesser::Guesser() {
    readers_[static_cast<int>(Guessed::Iso2022Jp2004)].state = iso_2022_jp_2004::kAscii;
}

void Guesser::read(Guessed e, Reader& r, const unsigned char* p, std::size_t n) {
    const unsigned char* const end = p + n;
    uint64_t at = fed_;  // the offset of *p in the input
    switch (e) {
        case Guessed::Ascii:
            for (; p != end && r.alive; ++p) r.alive = *p != 0 && *p < 0x80;
            return;

        case Guessed::Utf8:
            for (; p != end && r.alive; ++p, ++at) {
                const unsigned b = *p;
                if (r.pending == 0) {
                    if (b < 0x80) {
                        take(r, weight(b));
                        continue;
                    }
                    r.state = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3
                            : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
                    r.alive = r.state != 0;
                    r.held[r.pending++] = static_cast<unsigned char>(b);
                    continue;
                }
                // The second byte's range depends on the first: no overlong form, no
                // surrogate, nothing above U+10FFFF.
                const unsigned lead = r.held[0];
                unsigned lo = 0x80, hi = 0xBF;
                if (r.pending == 1) {
                    if (lead == 0xE0) lo = 0xA0;
                    if (lead == 0xED) hi = 0x9F;
                    if (lead == 0xF0) lo = 0x90;
                    if (lead == 0xF4) hi = 0x8F;
                }
                if (b < lo || b > hi) {
                    r.alive = false;
                    break;
                }
                r.held[r.pending++] = static_cast<unsigned char>(b);
                if (r.pending < r.state) continue;
                uint32_t c = lead & (0x7F >> r.state);
                for (unsigned k = 1; k < r.state; ++k) c = c << 6 | (r.held[k] & 0x3F);
                r.pending = 0;
                if (c == 0xFEFF && at == 2) {
                    r.marked = true;
                    continue;
                }
                // Bytes that read as UTF-8 by chance are rare, the more so the longer the
                // sequence: each such character counts for the form beside its own weight.
                const int w = weight(c);
                take(r, w == kOut ? w : w + (r.state == 2 ? 1 : 6));
            }
            return;

        case Guessed::EucJis2004:
            for (; p != end && r.alive; ++p) {
                const unsigned b = *p;
                if (r.pending == 0) {
                    if (b < 0x80) {
                        take(r, weight(b));
                    } else if (euc_byte(b) || b == 0x8E || b == 0x8F) {
                        r.held[r.pending++] = static_cast<unsigned char>(b);
                    } else {
                        r.alive = false;  // 0xA0, 0xFF, and the C1 controls
                    }
                    continue;
                }
                const unsigned lead = r.held[0];
                if (lead == 0x8E) {
                    r.alive = b - 0xA1u <= 0xDFu - 0xA1u;
                    r.pending = 0;
                    if (r.alive) take(r, weight(_mzk_tbl_jisx0201kana_to_ucs2[b - 0xA1]));
                    continue;
                }
                if (!euc_byte(b)) {
                    r.alive = false;
                    break;
                }
                if (lead == 0x8F && r.pending == 1) {
                    r.held[r.pending++] = static_cast<unsigned char>(b);
                    continue;
                }
                r.pending = 0;
                take(r, entry_weight(lead == 0x8F
                                         ? _mzk_x0213_plane2[(r.held[1] - 0xA1) * 94 + b - 0xA1]
                                         : _mzk_x0213_plane1[(lead - 0xA1) * 94 + b - 0xA1]));
            }
            return;

        case Guessed::ShiftJis2004:
            for (; p != end && r.alive; ++p) {
                const unsigned b = *p;
                if (r.pending == 0) {
                    if (b < 0x80) {
                        take(r, weight(b));
                    } else if (b >= 0xA1 && b <= 0xDF) {
                        take(r, weight(0xFF61 + (b - 0xA1)));
                    } else if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) {
                        r.held[r.pending++] = static_cast<unsigned char>(b);
                    } else {
                        r.alive = false;  // 0x80, 0xA0, 0xFD-0xFF
                    }
                    continue;
                }
                r.pending = 0;
                const int i = shift_jis_2004_index(r.held[0], b);
                if (i < 0) {
                    r.alive = false;
                    break;
                }
                take(r, entry_weight(i < 8836 ? _mzk_x0213_plane1[i] : _mzk_x0213_plane2[i - 8836]));
            }
            return;

        case Guessed::Iso2022Jp2004:
            // As the family's decoder reads it: designations, and in a two-byte set codes
            // of two bytes of 0x21-0x7E; controls and space are themselves in every set.
            for (; p != end && r.alive; ++p) {
                using namespace iso_2022_jp_2004;
                const unsigned b = *p;
                if (b == 0 || b >= 0x80) {
                    r.alive = false;
                    break;
                }
                if (r.pending != 0 && r.held[0] == kEsc) {
                    r.held[r.pending++] = static_cast<unsigned char>(b);
                    const Escape x = read_escape(r.held, r.pending);
                    if (x.kind == Escape::Incomplete) continue;
                    r.alive = x.kind == Escape::Designates;
                    r.state = x.set;
                    r.marked = r.marked || x.set != kAscii;
                    r.pending = 0;
                    continue;
                }
                if (b == kEsc && r.pending == 0) {
                    r.held[r.pending++] = static_cast<unsigned char>(b);
                    continue;
                }
                const Set set = static_cast<Set>(r.state);
                if (b <= 0x20 || b == 0x7F || set == kAscii || set == kRoman) {
                    // A control inside a two-byte code ends it unfinished.
                    r.alive = r.pending == 0;
                    continue;
                }
                if (set == kKatakana) {
                    r.alive = b <= 0x5F;
                    if (r.alive) take(r, weight(0xFF61 + (b - 0x21)));
                    continue;
                }
                if (r.pending == 0) {
                    r.held[r.pending++] = static_cast<unsigned char>(b);
                    continue;
                }
                const unsigned lead = r.held[0];
                r.pending = 0;
                if (set == kJisX0208 && !in_jisx0208(lead - 0x20, b - 0x20)) {
                    r.alive = false;
                    break;
                }
                const unsigned i = (lead - 0x21) * 94 + b - 0x21;
                take(r, entry_weight(set == kPlane2 ? _mzk_x0213_plane2[i] : _mzk_x0213_plane1[i]));
            }
            return;

        case Guessed::Utf16:
        case Guessed::Utf32: {
            // Only with a byte-order mark; state: 1 big-endian, 2 little-endian.
            const unsigned width = e == Guessed::Utf16 ? 2 : 4;
            for (; p != end && r.alive; ++p, ++at) {
                r.held[r.pending++] = *p;
                if (r.pending < width) continue;
                r.pending = 0;
                const unsigned char* u = r.held;
                const uint32_t be = width == 2 ? u[0] << 8 | u[1]
                                               : uint32_t{u[0]} << 24 | u[1] << 16 | u[2] << 8 | u[3];
                const uint32_t le = width == 2 ? u[1] << 8 | u[0]
                                               : uint32_t{u[3]} << 24 | u[2] << 16 | u[1] << 8 | u[0];
                if (at + 1 == width) {
                    r.state = be == 0xFEFF ? 1 : le == 0xFEFF ? 2 : 0;
                    r.alive = r.state != 0;
                    continue;
                }
                const uint32_t c = (r.state & 0xFF) == 1 ? be : le;
                if (width == 4) {
                    r.alive = c != 0 && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
                    continue;
                }
                // A high surrogate waits for its low one, marked in r.state's bit 8.
                const bool high = c >= 0xD800 && c < 0xDC00, low = c >= 0xDC00 && c < 0xE000;
                const bool waiting = (r.state >> 8) != 0;
                r.alive = c != 0 && (waiting ? low : !low);
                r.state = (r.state & 0xFF) | (high ? 0x100u : 0u);
            }
            return;
        }
    }
}

void Guesser::feed(const unsigned char* p, std::size_t n) {
    for (int k = 0; k < 7; ++k) {
        Reader& r = readers_[k];
        if (!r.alive) continue;
        read(static_cast<Guessed>(k), r, p, n);
    }
    for (std::size_t i = 0; i < n && !high_; ++i) high_ = p[i] >= 0x80;
    fed_ += n;
}

bool Guesser::reads(Guessed e, bool at_end) const {
    const Reader& r = readers_[static_cast<int>(e)];
    // A character cut off at the end: its bytes, or UTF-16's high surrogate.
    const bool cut = r.pending != 0 || (e == Guessed::Utf16 && (r.state >> 8) != 0);
    if (!r.alive || (at_end && cut)) return false;
    // The Unicode forms need their mark, whole.
    if (e == Guessed::Utf16 || e == Guessed::Utf32) return fed_ >= (e == Guessed::Utf16 ? 2u : 4u);
    return true;
}

Guess Guesser::guess(bool at_end) const {
    Guess g;
    auto pick = [&](Guessed e) {
        g.named = true;
        g.encoding = e;
        return g;
    };
    // A byte-order mark decides, if the rest reads in its form; UTF-32 first, whose
    // little-endian mark begins with UTF-16's.
    if (reads(Guessed::Utf32, at_end)) return pick(Guessed::Utf32);
    if (reads(Guessed::Utf16, at_end)) return pick(Guessed::Utf16);
    if (readers_[static_cast<int>(Guessed::Utf8)].marked && reads(Guessed::Utf8, at_end))
        return pick(Guessed::Utf8);
    if (!high_) {
        // 7-bit text reads alike in every candidate, unless it designates other sets.
        if (reads(Guessed::Iso2022Jp2004, at_end) &&
            readers_[static_cast<int>(Guessed::Iso2022Jp2004)].marked)
            return pick(Guessed::Iso2022Jp2004);
        if (reads(Guessed::Ascii, at_end)) return pick(Guessed::Ascii);
        return g;
    }
    // In order of preference where the points are even.
    std::vector<Guessed> able;
    for (Guessed e : {Guessed::Utf8, Guessed::EucJis2004, Guessed::ShiftJis2004}) {
        if (reads(e, at_end)) able.push_back(e);
    }
    if (able.empty()) return g;
    std::stable_sort(able.begin(), able.end(), [&](Guessed a, Guessed b) {
        return readers_[static_cast<int>(a)].score > readers_[static_cast<int>(b)].score;
    });
    pick(able[0]);
    g.also.assign(able.begin() + 1, able.end());
    return g;
}

bool Guesser::settled() const {
    const Guess g = guess(false);
    if (g.named && (g.encoding == Guessed::Utf16 || g.encoding == Guessed::Utf32 ||
                    (g.encoding == Guessed::Utf8 && readers_[static_cast<int>(Guessed::Utf8)].marked)))
        return true;
    return high_ && g.also.empty();
}

}  // namespace mzk
