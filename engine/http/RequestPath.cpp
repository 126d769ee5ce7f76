#include "engine/http/RequestPath.h"

namespace ky {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Whether the path may read otherwise to a server: an escape, a "\", or a
// "/" before a "/" or a "." (most paths have none of them).
bool MayNeedNormalizing(std::string_view path) {
  for (size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '%' || c == '\\') return true;
    if (c == '/' && i + 1 < path.size() && (path[i + 1] == '/' || path[i + 1] == '.')) return true;
  }
  return false;
}

}  // namespace

PathForm NormalizeRequestPath(std::string_view path, std::string& normalized) {
  if (path.empty() || path.front() != '/' || !MayNeedNormalizing(path)) return PathForm::AsSent;

  // Escapes of unreserved characters decoded, the others kept as written
  // (a "%" that starts no escape too), so nothing is decoded twice.
  std::string decoded;
  decoded.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '\\') return PathForm::Refused;
    const int high = c == '%' && i + 2 < path.size() ? HexValue(path[i + 1]) : -1;
    const int low = high >= 0 ? HexValue(path[i + 2]) : -1;
    if (low < 0) {
      decoded += c;
      continue;
    }
    const auto byte = static_cast<unsigned char>(high * 16 + low);
    if (byte == '/' || byte == '\\') return PathForm::Refused;
    if (IsUnreserved(byte)) {
      decoded += static_cast<char>(byte);
    } else {
      decoded.append(path.substr(i, 3));
    }
    i += 2;
  }

  // Segment by segment: empty and "." ones dropped, ".." takes the one
  // before it away; a path that ends in one of them ends with "/".
  std::string out;
  out.reserve(decoded.size());
  bool endsAsFolder = false;
  size_t start = 1;
  while (start <= decoded.size()) {
    size_t end = decoded.find('/', start);
    if (end == std::string::npos) end = decoded.size();
    const std::string_view segment(decoded.data() + start, end - start);
    endsAsFolder = segment.empty() || segment == "." || segment == "..";
    if (segment == "..") {
      if (out.empty()) return PathForm::Refused;  // above the root
      out.resize(out.rfind('/'));
    } else if (!endsAsFolder) {
      out += '/';
      out += segment;
    }
    start = end + 1;
  }
  if (out.empty() || endsAsFolder) out += '/';
  if (out == path) return PathForm::AsSent;
  normalized = std::move(out);
  return PathForm::Normalized;
}

void UpperCaseEscapes(std::string& text) {
  for (size_t i = text.find('%'); i != std::string::npos && i + 2 < text.size(); i = text.find('%', i + 1)) {
    if (HexValue(text[i + 1]) < 0 || HexValue(text[i + 2]) < 0) continue;
    for (size_t digit = i + 1; digit <= i + 2; ++digit) {
      if (text[digit] >= 'a' && text[digit] <= 'f') text[digit] = static_cast<char>(text[digit] - 'a' + 'A');
    }
    i += 2;
  }
}

}  // namespace ky
