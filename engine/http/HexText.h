// Lower-case hexadecimal text of bytes (digests, nonces, keys).
#pragma once

#include <cstddef>
#include <string>

namespace ky {

std::string HexText(const unsigned char* data, size_t size);

}  // namespace ky
