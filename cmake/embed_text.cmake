# Turns a text file into a C++ source that defines one function returning it:
#   cmake -DINPUT=file -DOUTPUT=file.cc -DFUNCTION=name -DHEADER=page/x.h -P embed_text.cmake
# The bytes are written as numbers, so no content of the file can end the literal early.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){16})" "\\1\n  " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT} at build time; edit that file, not this one.
#include \"${HEADER}\"

namespace {
constexpr char kText[] = {
  ${bytes}'\\0'};
}  // namespace

std::string_view ${FUNCTION}() { return {kText, ${size}}; }
")
execute_process(COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${OUTPUT}.tmp" "${OUTPUT}")
file(REMOVE "${OUTPUT}.tmp")
