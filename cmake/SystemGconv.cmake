# The C library's own converter directory, asked of the C library itself at configure time:
# the directory of the UTF-16 converter that its iconv_open loads. MZK_SYSTEM_GCONV_DIR
# can be given instead (empty when the C library has no loadable converters).
#
# An install whose prefix holds that directory (the package's /usr) puts the converters
# there, declared in its gconv-modules.d/, so that every program's iconv finds them; any
# other prefix keeps them in lib/mzk-iconv/gconv for GCONV_PATH.
set(_probe ${CMAKE_CURRENT_LIST_DIR}/gconv_probe.c)

# mzk_gconv_probe(OUT_DIR OUT_KNOWN [NAME...]): the directory, and those of the names that
# the C library converts by itself.
function(mzk_gconv_probe out_dir out_known)
  try_run(run_result compile_result ${CMAKE_BINARY_DIR}/gconv_probe ${_probe}
    RUN_OUTPUT_VARIABLE output ARGS ${ARGN})
  set(dir "")
  set(known "")
  if(compile_result AND run_result EQUAL 0)
    string(REGEX MATCH "dir ([^\n]*)" _ "${output}")
    set(dir ${CMAKE_MATCH_1})
    string(REGEX MATCHALL "known [^\n]*" lines "${output}")
    foreach(line ${lines})
      string(SUBSTRING "${line}" 6 -1 name)
      list(APPEND known ${name})
    endforeach()
  endif()
  set(${out_dir} "${dir}" PARENT_SCOPE)
  set(${out_known} "${known}" PARENT_SCOPE)
endfunction()

if(NOT DEFINED MZK_SYSTEM_GCONV_DIR)
  mzk_gconv_probe(dir known)
  set(MZK_SYSTEM_GCONV_DIR "${dir}" CACHE PATH "The C library's own converter directory")
  message(STATUS "The C library's converters: ${MZK_SYSTEM_GCONV_DIR}")
endif()

set(system_layout OFF)
if(MZK_SYSTEM_GCONV_DIR)
  file(RELATIVE_PATH rel "${CMAKE_INSTALL_PREFIX}" "${MZK_SYSTEM_GCONV_DIR}")
  if(NOT rel MATCHES "^\\.\\./" AND NOT IS_ABSOLUTE "${rel}")
    set(system_layout ON)
  endif()
endif()
option(MZK_INSTALL_SYSTEM_GCONV
  "Install the converters into the C library's own directory (the prefix holds it)"
  ${system_layout})
if(MZK_INSTALL_SYSTEM_GCONV)
  if(NOT system_layout)
    message(FATAL_ERROR "MZK_INSTALL_SYSTEM_GCONV: ${MZK_SYSTEM_GCONV_DIR} is not under "
      "the install prefix ${CMAKE_INSTALL_PREFIX}")
  endif()
  # Relative to the prefix, so that a staged install (the package's) lays it out alike.
  set(MZK_GCONV_INSTALL_DIR "${rel}")
else()
  set(MZK_GCONV_INSTALL_DIR "${MZK_MODULE_INSTALL_DIR}/gconv")
endif()
