#include "engine/auth/FormLogin.h"

#include <openssl/rand.h>

#include <stdexcept>

#include "engine/http/LocalAnswerPages.h"
#include "engine/auth/NtlmCrypto.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

constexpr size_t kTokenBytes = 32;

std::string Decode(std::string_view text, bool plusIsBlank) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plusIsBlank) {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
               HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) << 4 | HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

bool IsLoginFormPath(int authType, std::string_view path) {
  if (authType != 5 && authType != 6) return false;
  const size_t at = path.find(kLoginFormPath);
  return at != std::string_view::npos && at + kLoginFormPath.size() == path.size();
}

std::string UrlDecode(std::string_view text) { return Decode(text, true); }

std::string PercentDecode(std::string_view text) { return Decode(text, false); }

LoginFormFields ParseLoginForm(std::string_view body) {
  LoginFormFields fields;
  bool userSeen = false;
  bool passwordSeen = false;
  while (!body.empty()) {
    const size_t end = body.find('&');
    const std::string_view pair = body.substr(0, end);
    body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
    const size_t equals = pair.find('=');
    const std::string name = UrlDecode(pair.substr(0, equals));
    std::string value = equals == std::string_view::npos ? std::string() : UrlDecode(pair.substr(equals + 1));
    // The first of a repeated field counts.
    if (SameText(name, "Username") && !userSeen) {
      fields.user = std::move(value);
      userSeen = true;
    } else if (SameText(name, "Password") && !passwordSeen) {
      fields.password = std::move(value);
      passwordSeen = true;
    }
  }
  return fields;
}

std::string LoginReturnPath(std::string_view query) {
  const std::string path = PercentDecode(query);
  if (path.empty() || path[0] != '/' || (path.size() > 1 && (path[1] == '/' || path[1] == '\\'))) return "/";
  std::string location;
  location.reserve(path.size());
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return "/";
    if (byte == 0x20 || byte > 0x7e) {
      location += '%';
      location += "0123456789ABCDEF"[byte >> 4];
      location += "0123456789ABCDEF"[byte & 15];
    } else {
      location += c;
    }
  }
  return location;
}

std::string BuiltInLoginForm(std::string_view rulePath, std::string_view returnPath) {
  // The return path goes %XX-encoded but for the characters of a plain
  // path: the login's query is percent-decoded (LoginReturnPath), so its
  // own "?", "&" and "%" come back as they were.
  std::string action(rulePath.empty() ? std::string_view("/") : rulePath);
  if (action.back() != '/') action += '/';
  action.append(kLoginFormPath.substr(1));
  action += '?';
  for (const char c : returnPath) {
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      action += c;
    } else {
      action += '%';
      action += "0123456789ABCDEF"[byte >> 4];
      action += "0123456789ABCDEF"[byte & 15];
    }
  }
  return "<html><head><title>Log in</title></head><body><h1>Log in</h1>\r\n"
         "<form method=\"post\" action=\"" +
         HtmlEscape(action) +
         "\">\r\n<p>User name: <input name=\"Username\" autocomplete=\"username\"></p>\r\n"
         "<p>Password: <input name=\"Password\" type=\"password\" autocomplete=\"current-password\"></p>\r\n"
         "<p><input type=\"submit\" value=\"Log in\"></p>\r\n</form></body></html>\r\n";
}

std::string LoginCookieLine(std::string_view token, std::string_view path, bool secure) {
  std::string line = "Set-Cookie: ";
  line.append(kLoginCookieName);
  line += '=';
  line.append(token);
  line += "; Path=";
  line.append(path.empty() ? std::string_view("/") : path);
  line += "; Max-Age=" + IntToStr(kLoginTokenLifetime) + "; HttpOnly; SameSite=Lax";
  if (secure) line += "; Secure";
  line += "\r\n";
  return line;
}

std::string FormLoginTokens::Issue(std::string_view user, std::string_view scope, int64_t now) {
  uint8_t bytes[kTokenBytes];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("RAND_bytes failed");
  std::string token = HexText(bytes, sizeof bytes);
  std::lock_guard lock(mutex_);
  while (!entries_.empty() && entries_.size() >= capacity_) {
    entries_.erase(order_.front());
    order_.pop_front();
  }
  order_.push_back(token);
  entries_[token] = Entry{std::string(user), std::string(scope), now + kLoginTokenLifetime, std::prev(order_.end())};
  return token;
}

std::optional<std::string> FormLoginTokens::Find(std::string_view token, std::string_view scope, int64_t now) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(std::string(token));
  if (found == entries_.end()) return std::nullopt;
  if (found->second.expires <= now) {
    order_.erase(found->second.age);
    entries_.erase(found);
    return std::nullopt;
  }
  if (found->second.scope != scope) return std::nullopt;
  return found->second.user;
}

size_t FormLoginTokens::Size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace ky
