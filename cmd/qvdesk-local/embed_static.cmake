# Writes OUT: a C++ table of every file under ROOT/static (names relative to
# ROOT, "/" separators), so the web client is part of the program.
# Run as: cmake -DROOT=<dir> -DOUT=<file.cpp> -P embed_static.cmake
file(GLOB_RECURSE files RELATIVE "${ROOT}" "${ROOT}/static/*")
list(SORT files)
set(defs "")
set(rows "")
set(n 0)
string(REPEAT "." 64 line)
foreach(rel IN LISTS files)
  get_filename_component(base "${rel}" NAME)
  # Editor leftovers and hidden files are no part of the client.
  if(base MATCHES "^\\." OR base MATCHES "~$")
    continue()
  endif()
  file(READ "${ROOT}/${rel}" hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" esc "${hex}")
  # 16 bytes (64 characters of escapes) per source line.
  string(REGEX REPLACE "(${line})" "\\1\"\n    \"" esc "${esc}")
  string(APPEND defs "// ${rel}\nconstexpr char f${n}[] =\n    \"${esc}\";\n")
  string(APPEND rows "    {\"${rel}\", std::string_view(f${n}, ${size})},\n")
  math(EXPR n "${n} + 1")
endforeach()
if(n EQUAL 0)
  set(rows "    {\"\", std::string_view()},\n")
endif()
set(text "// Generated from cmd/qvdesk-local/static when the program is built. Do not edit.
#include \"cmd/qvdesk-local/static_files.h\"

namespace qv::cmd {
namespace {
${defs}}  // namespace

const server::EmbeddedFile kClientFiles[] = {
${rows}};
const size_t kClientFileCount = ${n};

}  // namespace qv::cmd
")
# Rewrite only on change, so an unchanged client does not rebuild the program.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${text}")
