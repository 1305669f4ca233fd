/*
 * Turns the command line into an Options value. parse drives getopt_long over the option table and
 * hands values to parse_encoding, parse_choice and parse_word; whatever these or option_error
 * reject ends the process through usage_error, so a caller of parse gets back only a command line
 * that passed. Behaviour bits are stored by the option they came from, and the run combines them
 * later. locale_charset stands apart: it is called after parsing, when no output encoding was
 * given.
 */
#include "options.h"

#include <errno.h>
#include <getopt.h>
#include <langinfo.h>
#include <locale.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "icv.h"
#include "mzk_host.h"
#include "text.h"

#ifndef MZK_VERSION
// What --version prints when the build defines no MZK_VERSION.
#define MZK_VERSION "unknown"
#endif

namespace mzk {

namespace {

// A raw string, printed as it stands by --help. The options and choices named here are not derived
// from kLongOptions or from the lists in parse, so a new one has to be added in both places.
const char* const kUsage = R"(Usage: mzk-iconv [OPTION...] [FILE...]
Convert EUC-JIS-2004 text with the members of the mzk-iconv family.
With no FILE, or when FILE is -, read standard input.

  -f, --from-code=NAME    encoding of the input (default EUC-JIS-2004); auto:
                          each input's as --guess names it
  -t, --to-code=NAME      encoding of the output (default: the locale's charset,
                          UTF-8 where the locale names only ASCII)
  -o, --output=FILE       write to FILE instead of standard output: all of the
                          output, or, when the run fails, FILE as it was
  -c                      drop illegal and non-identical input, and the
                          characters that the output encoding lacks
  -s, --silent            no note at the end about characters written as U+FFFD
  -l, --list              list the members found in the module directories
      --guess             print each FILE's encoding, as "FILE: ENCODING"
      --check-gconv=DIR   say what keeps the C library's iconv from using the
                          converter directory DIR (the one GCONV_PATH names)

Output encodings:
  A member writes UCS-2BE, UTF-8, UTF-16BE, UTF-16LE and UTF-32LE itself
  (also spelt utf8, UTF16LE, ...; see -l). UTF-8 and the UTF-16 and UTF-32
  forms write every JIS X 0213 character, such as 0xCFD4 U+20B9F; UCS-2BE
  writes U+FFFD for the 303 beyond U+FFFF. Any other encoding that the C
  library's iconv knows, UTF-16 and UTF-32 with a byte-order mark among them,
  is reached through the UTF-32LE member. EUC-JIS-2004, Shift_JIS-2004 (also
  spelt SJIS-2004) and ISO-2022-JP-2004 convert to each other through two
  members chained by UTF-32LE, writing '?' for what the output has no code
  for (-c drops it). NAME//IGNORE drops as -c
  does, but exits 1 when it dropped anything, as iconv does; NAME//TRANSLIT
  lets the C library's iconv transliterate. On -f both are accepted and
  ignored, as iconv does.

Input that does not convert cleanly:
      --illegal=fail|drop|hex|replace
                          illegal bytes (no EUC-JIS-2004 character): stop
                          with an error (default), drop them, write IL--XX
                          for byte XX, or write U+FFFD; replace also covers
                          a character cut off at the end
      --non-identical=replace|drop|hex|skip
                          codes that have no identical value in the output
                          (those JIS X 0213 leaves undefined, and for UCS-2BE
                          characters beyond U+FFFF): write U+FFFD (default),
                          drop them, write NI--XX for each byte, or write
                          nothing (skip)
      --restore-hex=IL|NI|both
                          turn IL--XX or NI--XX texts in the input back into
                          the byte XX (not when the output goes on through
                          the C library's iconv)
      --behavior=WORD     the member's behaviour word, decimal or 0x hex,
                          added to the options above (also --behaviour; its
                          bits are in mzk-iconv(1))
      --count             print the number of non-identical conversions
                          (U+FFFD, dropped, hex) to standard error

      --module-dir=DIRS   look for members in DIRS (colon-separated) instead
                          of $MZK_ICONV_PATH or the command's own lib/mzk-iconv
      --help              show this help and exit
      --version           show the version and exit

Examples:
  mzk-iconv -t UTF-8 notes.txt                 show an EUC-JIS-2004 file as UTF-8
  mzk-iconv -c -t UTF-8 -o notes.utf8 notes.txt
  mzk-iconv --illegal=hex -t UTF-8 < notes.txt mark bad bytes instead of stopping
  mzk-iconv -t EUC-JP//TRANSLIT notes.txt      on through the C library's iconv
  mzk-iconv --guess *.txt                      which encoding each file is in
  mzk-iconv -f auto old.txt                    convert it with the guess

Exit status: 0 when everything converted (characters written as U+FFFD
included, and what -c dropped); 1 on bad input, when no conversion is found,
on a read or write failure, when an input cannot be read (the others are
converted), or when //IGNORE dropped something; 2 on a usage error. With
--check-gconv: 0 when the directory is usable, 1 when it is not. With --guess:
0 when every input was named, 1 when one was not or could not be read.
)";


// Exits with 2, which keeps a mistyped command apart from a failed run, which gives 1. As it does
// not return, callers need no return value or else branch after it. parse runs before the output
// file is opened, so leaving through exit abandons no half-written output.
[[noreturn]] void usage_error(const std::string& message) {
    std::fprintf(stderr, "mzk-iconv: %s\nTry 'mzk-iconv --help' for more information.\n",
                 message.c_str());
    std::exit(2);
}


// Compares the value with each name exactly, case included, and returns the bits of the one that
// matches. The names passed over are gathered on the way, so by the time the loop runs out the
// message can list them all: --illegal=foo is answered with "one of fail, drop, hex, replace".
uint32_t parse_choice(const char* option, const char* value,
                      std::initializer_list<std::pair<const char*, uint32_t>> choices) {
    std::string names;
    for (const auto& [name, bits] : choices) {
        if (std::strcmp(value, name) == 0) return bits;
        names += names.empty() ? name : std::string(", ") + name;
    }
    usage_error(std::string("invalid value '") + value + "' for --" + option + " (one of " +
                names + ")");
}

uint32_t parse_word(const char* value) {
    // The base is chosen here instead of passing 0 to strtoull, which would read a leading 0 as
    // octal: 010 is ten, 0x10 is sixteen.
    const bool hex = value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an older value would
    // look like a failure.
    errno = 0;
    const unsigned long long v = std::strtoull(value, &end, hex ? 16 : 10);
    // strtoull accepts a minus sign and wraps the number round, hence the test of the first
    // character. *end catches trailing text, and also a bare 0x, where only the 0 is read and end
    // stops at the x. The last test keeps the cast below from cutting off high bits.
    if (*value == '\0' || *value == '-' || *end != '\0' || errno != 0 || v > 0xFFFFFFFFull) {
        usage_error(std::string("invalid behaviour word '") + value +
                    "' (a 32-bit number, decimal or 0x hex)");
    }
    return static_cast<uint32_t>(v);
}

// An encoding argument taken apart: the name without its suffixes, and which suffixes were there.
// Both flags can be set together.
struct EncodingArg {
    std::string name;
    bool ignore = false, translit = false;
};

// NAME, NAME//IGNORE, NAME//TRANSLIT, NAME//TRANSLIT//IGNORE or NAME//TRANSLIT,IGNORE, in
// any case, as iconv takes them.
EncodingArg parse_encoding(const char* option, const std::string& value) {
    EncodingArg e;
    const std::size_t sep = value.find("//");
    e.name = family_name(value.substr(0, sep));
    if (sep != std::string::npos) {
        // Splits at each slash or comma, starting on the separator itself, so the two slashes give
        // empty pieces that are passed over. UTF-8//TRANSLIT,IGNORE starts at 5: pieces at 5 and 6
        // are empty, 7 to 14 is TRANSLIT, 16 to 21 is IGNORE, and i becomes 23, past the size of
        // 22, which ends the loop.
        std::size_t i = sep;
        while (i < value.size()) {
            const std::size_t j = std::min(value.find_first_of("/,", i), value.size());
            const std::string piece = value.substr(i, j - i);
            i = j + 1;
            if (piece.empty()) continue;
            if (upper(piece) == "IGNORE") {
                e.ignore = true;
            } else if (upper(piece) == "TRANSLIT") {
                e.translit = true;
            } else {
                usage_error("unknown suffix '//" + piece + "' in " + option + " '" + value +
                            "' (//IGNORE and //TRANSLIT are known)");
            }
        }
    }
    // The test is on the name as family_name returned it, the form that is stored. A single slash
    // does not start a suffix, so it stays in the name and is judged here.
    if (!mzk::valid_encoding_name(e.name)) {
        usage_error("invalid encoding name '" + e.name + "' for " + option +
                    ": use only letters, digits, '.', '_' and '-', not starting with '.'");
    }
    return e;
}

// Codes for options without a short letter. They start at 256, above any character, so they cannot
// collide with the letters that getopt_long returns through the same int; option_error relies on
// that bound too.
enum {
    kIllegal = 256, kNonId, kRestore, kBehavior, kCount, kModuleDir, kCheckGconv, kHelp,
    kVersion, kBlock, kGuess
};

// An entry with a short letter returns that letter, so both spellings reach the same case in
// parse. behavior and behaviour share a code and must stay next to each other: option_error
// recognises a second spelling only by comparing it with the match just before.
const option kLongOptions[] = {
    {"from-code", required_argument, nullptr, 'f'},
    {"to-code", required_argument, nullptr, 't'},
    {"output", required_argument, nullptr, 'o'},
    {"list", no_argument, nullptr, 'l'},
    {"silent", no_argument, nullptr, 's'},
    {"illegal", required_argument, nullptr, kIllegal},
    {"non-identical", required_argument, nullptr, kNonId},
    {"restore-hex", required_argument, nullptr, kRestore},
    {"behavior", required_argument, nullptr, kBehavior},
    {"behaviour", required_argument, nullptr, kBehavior},
    {"count", no_argument, nullptr, kCount},
    {"module-dir", required_argument, nullptr, kModuleDir},
    {"check-gconv", required_argument, nullptr, kCheckGconv},
    {"guess", no_argument, nullptr, kGuess},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    // Not in the help: tiny blocks put a block boundary at every byte for the tests.
    {"block-size", required_argument, nullptr, kBlock},
    {nullptr, 0, nullptr, 0},
};

// The usage error that getopt_long reported with `code` (':' for a missing value, '?'
// otherwise), naming the option as it was typed. A long option always ends its argument,
// so it is argv[optind - 1]; getopt's optopt holds its value, which for a long-only
// option is no character at all.
[[noreturn]] void option_error(int code, char** argv) {
    const char* typed = optind > 1 ? argv[optind - 1] : "";
    // The two dashes alone do not settle it. Within a cluster of short letters getopt may not have
    // moved optind on yet, so typed can be the argument before: in "--list -xl" the error is about
    // x while typed is --list. optopt then holds a letter outside the set tested here, and the
    // short form is reported.
    const bool long_form = std::strncmp(typed, "--", 2) == 0 &&
                           (optopt == 0 || optopt >= 256 || std::strchr("ftol", optopt));
    if (!long_form) {
        const std::string name = std::string("-") + static_cast<char>(optopt);
        usage_error(code == ':' ? "option '" + name + "' needs a value"
                                : "unknown option '" + name + "'");
    }
    const char* eq = std::strchr(typed, '=');
    // Cut at the equals sign, so that a message names the option without its value.
    const std::string name(typed, eq ? static_cast<std::size_t>(eq - typed) : std::strlen(typed));
    if (code == ':') usage_error("option '" + name + "' needs a value");
    // For a name that it cannot resolve, getopt_long leaves optopt at 0; otherwise it holds the
    // code of an option that was found but given a value it does not take.
    if (optopt != 0) usage_error("option '" + name + "' takes no value");
    // Unknown, or the beginning of several options.
    std::string matches;
    // Works out which long options begin with what was typed, skipping its two dashes. --c matches
    // count and check-gconv and gives "--count, --check-gconv".
    int last_val = -1;
    for (const option* o = kLongOptions; o->name != nullptr; ++o) {
        if (std::strncmp(o->name, name.c_str() + 2, name.size() - 2) == 0 &&
            o->val != last_val) {
            matches += (matches.empty() ? "--" : ", --") + std::string(o->name);
            last_val = o->val;
        }
    }
    // A comma appears only between two matches, so it tells an ambiguous beginning from an unknown
    // name.
    if (matches.find(',') != std::string::npos) {
        usage_error("option '" + name + "' is ambiguous: " + matches);
    }
    usage_error("unknown option '" + name + "'");
}

}  // namespace

Options parse(int argc, char** argv) {
    Options o;
    // getopt's own messages are turned off, because option_error words them.
    opterr = 0;
    int c;
    // The colon at the front of the short options makes a missing value come back as ':' instead
    // of '?', which is how option_error tells the two apart.
    while ((c = getopt_long(argc, argv, ":f:t:o:cls", kLongOptions, nullptr)) != -1) {
        switch (c) {
            // Suffixes are dropped with the rest of the result, but an unknown one is still a
            // usage error.
            case 'f': o.from = parse_encoding("-f", optarg).name; break;
            case 't': {
                const EncodingArg e = parse_encoding("-t", optarg);
                o.to = e.name;
                o.translit = e.translit;
                // drop is only ever added to, so a -c given earlier stays in force. ignore and c
                // are kept beside it because the exit status differs: input dropped under //IGNORE
                // without -c makes the run return 1.
                o.drop = o.drop || e.ignore;
                o.ignore = e.ignore;
                break;
            }
            case 'o': o.output = optarg; break;
            case 'c': o.drop = o.c = true; break;
            case 'l': o.list = true; break;
            case 's': o.quiet = true; break;
            case kIllegal:
                // Assigned, not added: when the option is repeated the last choice holds.
                o.illegal = parse_choice("illegal", optarg,
                                         {{"fail", 0},
                                          {"drop", BHV_ILSEQ_DROP},
                                          {"hex", BHV_ILSEQ_HEX},
                                          {"replace", BHV_SUBST_INVALID}});
                break;
            case kNonId:
                o.non_identical = parse_choice("non-identical", optarg,
                                               {{"replace", 0},
                                                {"drop", BHV_NONID_DROP},
                                                {"hex", BHV_NONID_HEX},
                                                {"skip", BHV_TRANSLIT}});
                // replace has the value 0, the same as no choice at all, so the bits cannot show
                // that the option was given.
                o.nonid_chosen = true;
                break;
            case kRestore:
                o.restore = parse_choice("restore-hex", optarg,
                                         {{"IL", BHV_ILSEQ_UNHEX},
                                          {"NI", BHV_NONID_UNHEX},
                                          {"both", BHV_MASK_UNHEX}});
                break;
            // Words from repeated options are combined, unlike the choices above.
            case kBehavior: o.raw |= parse_word(optarg); break;
            case kCount: o.count = true; break;
            case kGuess: o.guess = true; break;
            case kModuleDir: o.module_dir = optarg; break;
            case kCheckGconv:
                // An empty directory would look to the run as if the option had not been given,
                // since it tests check_gconv for being empty.
                if (*optarg == '\0') usage_error("option '--check-gconv' needs a directory");
                o.check_gconv = optarg;
                break;
            case kHelp: std::fputs(kUsage, stdout); std::exit(0);
            case kVersion: std::printf("mzk-iconv %s\n", MZK_VERSION); std::exit(0);
            case kBlock: {
                char* end = nullptr;
                const unsigned long v = std::strtoul(optarg, &end, 10);
                // An empty value parses as 0 and is refused with it; the range allowed is 1 to
                // 2^30.
                if (*end != '\0' || v == 0 || v > (1ul << 30)) usage_error("invalid block size");
                o.block_size = v;
                break;
            }
            default: option_error(c, argv);
        }
    }
    // By now getopt_long has moved optind past the options, and what is left are file names. With
    // none, the list gets "-", so later code finds at least one input.
    for (int i = optind; i < argc; ++i) o.files.emplace_back(argv[i]);
    if (o.files.empty()) o.files.emplace_back("-");
    return o;
}

std::string locale_charset() {
    // Only the charset comes from the environment: the command's messages and the C
    // library's transliteration stay those of the C locale.
    setlocale(LC_ALL, "");
    // Copied into a string before the locale is set back, since the buffer that nl_langinfo
    // returns may be overwritten by a later setlocale.
    std::string charset = nl_langinfo(CODESET);
    setlocale(LC_ALL, "C");
    // ANSI_X3.4-1968 is glibc's name for ASCII, the charset of the C locale. It is also what
    // remains when the environment names a locale that is not installed, as setlocale then changes
    // nothing; that case gives UTF-8 too.
    if (charset.empty() || charset == "ANSI_X3.4-1968" || upper(charset) == "ASCII" ||
        upper(charset) == "US-ASCII")
        return "UTF-8";
    return charset;
}


}  // namespace mzk
