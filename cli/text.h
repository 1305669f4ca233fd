// Small helpers for names and messages, shared by the command's parts.
#ifndef MZK_CLI_TEXT_H
#define MZK_CLI_TEXT_H

#include <cstdio>
#include <string>

#include "stream.h"

namespace mzk {

// An input as messages name it.
inline std::string describe(const std::string& file) {
    return file == "-" ? "standard input" : file;
}

inline std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

// The name without '-' and '_', in upper case: utf8, UTF_8 and UTF-8 are one encoding.
inline std::string spelling_key(const std::string& name) {
    std::string k;
    for (char c : upper(name)) {
        if (c != '-' && c != '_') k += c;
    }
    return k;
}

// The family's name of an encoding that goes by other names too: SJIS-2004 is
// Shift_JIS-2004 (whose other spellings spelling_key takes).
inline std::string family_name(const std::string& name) {
    return spelling_key(name) == "SJIS2004" ? "SHIFT_JIS-2004" : name;
}

inline std::string hex_bytes(const Bytes& bytes) {
    std::string s;
    char buf[4];
    for (unsigned char b : bytes) {
        std::snprintf(buf, sizeof buf, "%s%02X", s.empty() ? "" : " ", b);
        s += buf;
    }
    return s;
}

}  // namespace mzk

#endif
