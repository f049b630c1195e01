# Writes a text file into a C++ source as a byte array, so that the server
# carries it inside its binary (a .deb, a copied binary and the tests all see
# the same list, whatever the working directory).
#
#   cmake -DINPUT=list.txt -DOUTPUT=list.cpp -DSYMBOL=COMMON_PASSWORDS_TEXT -P embed-text.cmake
#
# The source defines, in namespace korvane::server,
#   extern const char SYMBOL[];              // the bytes, then a terminating 0
#   extern const std::size_t SYMBOL_SIZE;    // the bytes without that 0
foreach(name INPUT OUTPUT SYMBOL)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "embed-text.cmake needs -D${name}=...")
  endif()
endforeach()
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# A line break every 24 bytes (CMake's regular expressions have no {n}).
string(REPEAT "0x[0-9a-f][0-9a-f]," 24 line)
string(REGEX REPLACE "(${line})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT} by embed-text.cmake; do not edit.\n"
  "#include <cstddef>\n\n"
  "namespace korvane::server {\n\n"
  "extern const char ${SYMBOL}[];\n"
  "extern const std::size_t ${SYMBOL}_SIZE;\n"
  "const char ${SYMBOL}[] = {\n${bytes}0x00};\n"
  "const std::size_t ${SYMBOL}_SIZE = ${size};\n\n"
  "}  // namespace korvane::server\n")
# Only a changed list rebuilds what includes it.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
