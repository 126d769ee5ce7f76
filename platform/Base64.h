// Base64 with the standard alphabet ("+" and "/"): the Basic credentials
// the engine reads and sends, and the NTLM messages it exchanges.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ky {

// With "=" padding to a multiple of four characters.
std::string Base64Encode(std::string_view bytes);

// Padding optional. Nothing for a text with a byte outside the alphabet,
// a character after "=", more than two "=" or a lone last character.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace ky
