#include "engine/auth/ProxyCredentials.h"

#include <cstdint>

#include "platform/SysUtils.h"

namespace ky {

std::optional<std::string> Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t bits = 0;
  int count = 0;
  size_t padding = 0;
  for (char c : text) {
    int value;
    if (c >= 'A' && c <= 'Z') {
      value = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      value = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      value = c - '0' + 52;
    } else if (c == '+') {
      value = 62;
    } else if (c == '/') {
      value = 63;
    } else if (c == '=') {
      ++padding;
      continue;
    } else {
      return std::nullopt;
    }
    if (padding > 0) return std::nullopt;  // data after padding
    bits = (bits << 6) | static_cast<uint32_t>(value);
    if (++count == 4) {
      out += static_cast<char>((bits >> 16) & 0xff);
      out += static_cast<char>((bits >> 8) & 0xff);
      out += static_cast<char>(bits & 0xff);
      bits = 0;
      count = 0;
    }
  }
  if (count == 1 || padding > 2) return std::nullopt;
  if (count == 2) {
    out += static_cast<char>((bits >> 4) & 0xff);
  } else if (count == 3) {
    out += static_cast<char>((bits >> 10) & 0xff);
    out += static_cast<char>((bits >> 2) & 0xff);
  }
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byteAt = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t bits = byteAt(i) << 16 | byteAt(i + 1) << 8 | byteAt(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(bits >> shift) & 63];
  }
  if (const size_t rest = bytes.size() - i; rest > 0) {
    const uint32_t bits = byteAt(i) << 16 | (rest == 2 ? byteAt(i + 1) << 8 : 0);
    out += kAlphabet[(bits >> 18) & 63];
    out += kAlphabet[(bits >> 12) & 63];
    out += rest == 2 ? kAlphabet[(bits >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<ProxyCredentials> ParseBasicCredentials(std::string_view text) {
  const std::string trimmed = TrimLeft(text);
  const std::string_view value = trimmed;
  if (value.size() <= 6 || !SameText(value.substr(0, 5), "Basic") || value[5] != ' ') return std::nullopt;
  std::optional<std::string> decoded = Base64Decode(Trim(value.substr(6)));
  if (!decoded) return std::nullopt;
  const size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  ProxyCredentials credentials;
  credentials.User = decoded->substr(0, colon);
  credentials.User = credentials.User.substr(0, credentials.User.find('@'));
  credentials.Password = decoded->substr(colon + 1);
  return credentials;
}

std::optional<ProxyCredentials> TakeHostCredentials(std::string& host) {
  // Almost no Host value has user information: one forward scan says so.
  if (host.find('@') == std::string::npos) return std::nullopt;
  const size_t at = host.rfind('@');
  if (at == std::string::npos || at == 0) return std::nullopt;
  const std::string userInfo = host.substr(0, at);
  ProxyCredentials credentials;
  const size_t colon = userInfo.find(':');
  credentials.User = userInfo.substr(0, colon);
  credentials.User = credentials.User.substr(0, credentials.User.find('@'));
  if (colon != std::string::npos) credentials.Password = userInfo.substr(colon + 1);
  host.erase(0, at + 1);
  return credentials;
}

}  // namespace ky
