# The member table as C++ code sees it: mzk_member_table_header(OUT) generates a header
# with one row per member of MZK_MEMBERS (its name, input, output and the path of its
# built shared object, from MZK_MEMBER_TARGETS), so that a new member is tested by every
# suite that reads the table without a line more. What the suites know of each encoding is
# its row of traits in encodings.cpp; a member whose encoding has none fails them.
# The two sides of a member's name FROM_TO_TO.
function(mzk_member_sides name from_var to_var)
  string(FIND "${name}" "_TO_" at)
  string(SUBSTRING "${name}" 0 ${at} from)
  math(EXPR after "${at} + 4")
  string(SUBSTRING "${name}" ${after} -1 to)
  set(${from_var} ${from} PARENT_SCOPE)
  set(${to_var} ${to} PARENT_SCOPE)
endfunction()

function(mzk_member_table_header out)
  get_property(targets GLOBAL PROPERTY MZK_MEMBER_TARGETS)
  list(LENGTH MZK_MEMBERS n_names)
  list(LENGTH targets n_targets)
  if(NOT n_names EQUAL n_targets OR n_names EQUAL 0)
    message(FATAL_ERROR "MZK_MEMBERS and MZK_MEMBER_TARGETS do not match")
  endif()
  set(rows "")
  foreach(name target IN ZIP_LISTS MZK_MEMBERS targets)
    mzk_member_sides(${name} from to)
    string(APPEND rows "    {\"${name}\", \"${from}\", \"${to}\", \"$<TARGET_FILE:${target}>\"},\n")
  endforeach()
  file(GENERATE OUTPUT "${out}" CONTENT
"// Generated from the member table (MZK_MEMBERS) when the build is configured.
#ifndef MZK_MEMBER_TABLE_H
#define MZK_MEMBER_TABLE_H

namespace mzk_members {

struct MemberEntry {
    const char* name;  // FROM_TO_TO
    const char* from;
    const char* to;
    const char* path;  // the built FROM_TO_TO.so
};

inline constexpr MemberEntry kMemberTable[] = {
${rows}};

}  // namespace mzk_members

#endif
")
endfunction()

# The same table for the suites written in Python: a JSON list of the members, each with
# its name, from, to and path, which tests/encoders/members.py reads.
function(mzk_member_table_json out)
  get_property(targets GLOBAL PROPERTY MZK_MEMBER_TARGETS)
  set(rows "")
  foreach(name target IN ZIP_LISTS MZK_MEMBERS targets)
    mzk_member_sides(${name} from to)
    if(rows)
      string(APPEND rows ",\n")
    endif()
    string(APPEND rows "  {\"name\": \"${name}\", \"from\": \"${from}\", \"to\": \"${to}\", \"path\": \"$<TARGET_FILE:${target}>\"}")
  endforeach()
  file(GENERATE OUTPUT "${out}" CONTENT "[\n${rows}\n]\n")
endfunction()
