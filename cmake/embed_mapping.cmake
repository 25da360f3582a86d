# Turns the mapping JSON into a C++ source holding its bytes.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR byte_count "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}
"// Generated from data/mapping.json; do not edit.
#include <cstddef>
#include <string_view>
namespace vemo {
namespace {
constexpr unsigned char kMappingBytes[] = {
${bytes}
0};
}  // namespace
std::string_view embedded_mapping_text() { return {reinterpret_cast<const char*>(kMappingBytes), ${byte_count}}; }
}  // namespace vemo
")
