// Host side of the mzk-iconv modules: finds a conversion module by the names of its two
// encodings, loads it, and drives its _icv_ entry points through a small RAII interface.
//
//     auto dirs = mzk::module_search_path("");            // --module-dir, MZK_ICONV_PATH, default
//     mzk::Module m = mzk::Module::find("EUC-JIS-2004", "UCS-2BE", dirs);
//     mzk::Conversion c(m, BHV_ILSEQ_HEX);
//     mzk::Status s = c.convert(in, in_left, out, out_left);
//
// Failures to find, load or open a module throw mzk::HostError; conversion results come
// back as values, as the module gives them.
#ifndef MZK_HOST_H
#define MZK_HOST_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "icv.h"

namespace mzk {

class HostError : public std::runtime_error {
public:
    enum class Kind {
        BadName,        // an encoding name that could name another file
        NotFound,       // no FROM_TO_TO.so in any directory searched
        LoadFailed,     // the file exists but the dynamic loader refused it
        MissingSymbol,  // the file lacks one of the six entry points
        OpenFailed,     // the module could not open a conversion (errno in error())
    };
    HostError(Kind kind, const std::string& message, int error = 0)
        : std::runtime_error(message), kind_(kind), error_(error) {}
    Kind kind() const { return kind_; }
    int error() const { return error_; }

private:
    Kind kind_;
    int error_;
};

// Letters, digits, '.', '_' and '-', not empty and not starting with '.': such a name
// cannot leave the module directory or hide as a dot file.
bool valid_encoding_name(std::string_view name);

// "FROM_TO_TO.so"; throws HostError(BadName) when either name is not valid.
std::string module_file_name(std::string_view from, std::string_view to);

// The colon-separated list split into its non-empty directories.
std::vector<std::string> split_search_path(std::string_view list);

// The module directory that the build tree and the installed tree put beside the running
// executable (found through /proc/self/exe): "../lib/mzk-iconv" and the install layout's.
std::vector<std::string> default_module_dirs();

// The directories to search: `dirs` (a colon-separated list, as from --module-dir) when
// not empty, else $MZK_ICONV_PATH when set and not empty, else default_module_dirs().
std::vector<std::string> module_search_path(std::string_view dirs);

// The directories as messages name them: "a, b", or "(no directory)".
std::string describe_dirs(const std::vector<std::string>& dirs);

// Path of the first FROM_TO_TO.so found in `dirs`, or nothing. Throws BadName.
std::optional<std::string> locate_module(std::string_view from, std::string_view to,
                                         const std::vector<std::string>& dirs);

struct ModuleEntry {
    std::string from, to, path;
};
// Every FROM_TO_TO.so with valid names in `dirs`, in search order; a conversion found in
// an earlier directory hides the same one in a later directory.
std::vector<ModuleEntry> list_modules(const std::vector<std::string>& dirs);

// The six entry points that a host calls.
struct EntryPoints {
    icv_open_fn open;
    icv_open_attr_fn open_attr;
    icv_close_fn close;
    icv_iconv_fn iconv;
    icv_iconvctl_fn iconvctl;
    icv_iconvstr_fn iconvstr;
};

// Result of a conversion call. error is 0 on success, else EILSEQ, EINVAL or E2BIG (or
// ENOTSUP for a control request). count is the module's running count of non-identical
// conversions since the conversion was opened; it is meaningful only on success.
struct Status {
    int error = 0;
    uint64_t count = 0;
    bool ok() const { return error == 0; }
};

// What a caller that sizes buffers for a member needs to know of it, from the output
// form in its name: the most output bytes that one input byte can give (a hex text for
// each byte, or a replacement).
struct MemberTraits {
    std::size_t max_output_per_input_byte;
};
class Module;
MemberTraits member_traits(const Module& module);

// A loaded module. Copies share one handle; the module stays loaded while any Module or
// Conversion made from it lives.
class Module {
public:
    // Loads the module at `path` and resolves its entry points.
    static Module load(const std::string& path);
    // Loads FROM_TO_TO.so from the first of `dirs` that has it.
    static Module find(std::string_view from, std::string_view to,
                       const std::vector<std::string>& dirs);

    const std::string& path() const;
    const EntryPoints& entry() const;

    // One-shot conversion of a whole string (_icv_iconvstr): in_left and out_left are
    // lowered by what was consumed and written. flags: BHV_NUL_IS_DATA, BHV_SUBST_INVALID.
    Status convert_string(const unsigned char* in, std::size_t& in_left, unsigned char* out,
                          std::size_t& out_left, uint32_t flags) const;

private:
    struct Handle;
    explicit Module(std::shared_ptr<const Handle> h) : h_(std::move(h)) {}
    std::shared_ptr<const Handle> h_;
    friend class Conversion;
};

// One open conversion: _icv_open_attr(behavior, nullptr) on construction, _icv_close on
// destruction. Move-only; used by one thread at a time, as the module requires.
class Conversion {
public:
    Conversion(const Module& module, uint32_t behavior = 0);
    ~Conversion();
    Conversion(Conversion&& other) noexcept;
    Conversion& operator=(Conversion&& other) noexcept;
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;

    // One call of _icv_iconv. The cursors advance past every character completed, also
    // when the call fails; on failure they stand at the character that failed.
    Status convert(const unsigned char*& in, std::size_t& in_left, unsigned char*& out,
                   std::size_t& out_left);
    // _icv_iconv with a null input: puts the output state back as after open.
    void reset();
    // The same reset call with an output: a member that holds something back (a base
    // character that a mark could still follow, a designation to end) writes it there.
    Status flush(unsigned char*& out, std::size_t& out_left);
    // The running count of non-identical conversions, whatever the last call gave.
    uint64_t count();

    uint32_t behavior();
    void set_behavior(uint32_t word);
    // Any control request (CTL_*): on success count holds the request's result (the word
    // for CTL_GET_BEHAVIOR); error ENOTSUP for the one the module refuses.
    Status control(int32_t request, int32_t* arg);

    icv_context* context() const { return cd_; }
    const Module& module() const { return module_; }

private:
    Module module_;
    icv_context* cd_;
};

}  // namespace mzk

#endif
