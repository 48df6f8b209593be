// Checks on JPEG bytes made before a decoder sees them. Pure functions,
// safe from any thread.
#pragma once

#include <string_view>

namespace qv::base::jpeg {

// False when a Huffman table in the data declares more than 256 codes.
// The stb JPEG decoder that Debian ships (2.27) writes past its tables on
// such a file, so every package that hands JPEG bytes to stb asks this
// first. Every way that decoder reads a table starts right after the bytes
// FF C4, so each such place is read as the decoder would read a table there
// (bytes past the end read as 0): a false alarm on random bytes that happen
// to hold FF C4 is possible, a miss is not.
bool tables_safe(std::string_view data);

}  // namespace qv::base::jpeg
