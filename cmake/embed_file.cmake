# Writes a file's bytes as a C++ array, for data the program carries inside
# itself (its window icon).
#   cmake -DINPUT=... -DOUTPUT=... -DNAME=... -P embed_file.cmake
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
file(WRITE "${OUTPUT}" "#include <cstddef>\n#include <cstdint>\n"
     "extern const uint8_t ${NAME}[] = {${bytes}};\n"
     "extern const size_t ${NAME}_size = ${size};\n")
