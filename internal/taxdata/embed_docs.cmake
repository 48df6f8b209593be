# Writes OUT: the two built-in documents of the tax tables and benefit
# thresholds as C++ constants, so the figures are part of the program.
# Run as: cmake -DDIR=<dir> -DOUT=<file.cpp> -P embed_docs.cmake
string(REPEAT "." 64 line)
set(defs "")
foreach(pair "kTablesDoc;taxtables.json" "kBenefitsDoc;benefits.json")
  list(GET pair 0 name)
  list(GET pair 1 file)
  file(READ "${DIR}/${file}" hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" esc "${hex}")
  # 16 bytes (64 characters of escapes) per source line.
  string(REGEX REPLACE "(${line})" "\\1\"\n    \"" esc "${esc}")
  string(APPEND defs "// ${file}\nconstexpr char ${name}Bytes[] =\n    \"${esc}\";\n}  // namespace\nconst std::string_view ${name}(${name}Bytes, ${size});\nnamespace {\n")
endforeach()
set(text "// Generated from internal/taxdata/*.json when the program is built. Do not edit.
#include \"internal/taxdata/internal.h\"

namespace qv::taxdata::detail {
namespace {
${defs}}  // namespace
}  // namespace qv::taxdata::detail
")
# Rewrite only on change, so unchanged documents do not rebuild the package.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${text}")
