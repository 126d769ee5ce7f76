/*
 * Carries a form login from the page to the cookie and back to the user. The helpers recognise the
 * login path, parse the posted fields, choose a local return path and write the form and the
 * cookie line. FormLoginTokens maps the random cookie value to its user, with an age list and a
 * map that must change together under the mutex.
 */
#include "engine/auth/FormLogin.h"

#include <openssl/rand.h>

#include <stdexcept>

#include "engine/http/LocalAnswerPages.h"
#include "engine/auth/NtlmCrypto.h"
#include "platform/HexText.h"
#include "platform/PercentEncoding.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

constexpr size_t kTokenBytes = 32;

}  // namespace

bool IsLoginFormPath(int authType, std::string_view path) {
  if (authType != 5 && authType != 6) return false;
  const size_t at = path.find(kLoginFormPath);
  // Just the first occurrence is looked at: "/shop/HTMLAuthLogin.do" matches, but a path holding
  // the 17-character name twice does not, as the first one ends before the path does.
  return at != std::string_view::npos && at + kLoginFormPath.size() == path.size();
}

LoginFormFields ParseLoginForm(std::string_view body) {
  LoginFormFields fields;
  bool userSeen = false;
  bool passwordSeen = false;
  while (!body.empty()) {
    const size_t end = body.find('&');
    const std::string_view pair = body.substr(0, end);
    body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
    const size_t equals = pair.find('=');
    const std::string name = FormDecode(pair.substr(0, equals));
    // A field without "=" is a name with an empty value, and it still counts as the first of its
    // name.
    std::string value = equals == std::string_view::npos ? std::string() : FormDecode(pair.substr(equals + 1));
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
  // Tested after decoding, so "%2F%2Fhost" is seen as "//host" and becomes "/". Browsers read a
  // leading "//" or "/\" as the start of another host's address.
  if (path.empty() || path[0] != '/' || (path.size() > 1 && (path[1] == '/' || path[1] == '\\'))) return "/";
  for (const char c : path) {
    // A decoded CR or LF could otherwise end the header line that carries the path.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "/";
  }
  return PercentEncode(path, PercentKept::kVisible);
}

std::string BuiltInLoginForm(std::string_view rulePath, std::string_view returnPath) {
  // The return path goes %XX-encoded but for the characters of a plain
  // path: the login's query is percent-decoded (LoginReturnPath), so its
  // own "?", "&" and "%" come back as they were.
  std::string action(rulePath.empty() ? std::string_view("/") : rulePath);
  if (action.back() != '/') action += '/';
  // Drops the constant's own slash, since the action already ends in one: "/shop" gives
  // "/shop/HTMLAuthLogin.do".
  action.append(kLoginFormPath.substr(1));
  action += '?';
  AppendPercentEncoded(action, returnPath, PercentKept::kPath);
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
  // The browser's Max-Age is the lifetime Issue gives the stored token, so cookie and entry run
  // out about together.
  line += "; Max-Age=" + IntToStr(kLoginTokenLifetime) + "; HttpOnly; SameSite=Lax";
  if (secure) line += "; Secure";
  line += "\r\n";
  return line;
}

std::string FormLoginTokens::Issue(std::string_view user, std::string_view scope, int64_t now) {
  uint8_t bytes[kTokenBytes];
  // Without random bytes no token is made: a guessable one would let others take over the login.
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("RAND_bytes failed");
  std::string token = HexText(bytes, sizeof bytes);
  std::lock_guard lock(mutex_);
  // The emptiness test keeps a capacity of 0 from reading the front of an empty list; such a store
  // still holds the latest token.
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
  // The last second is excluded: a token issued at 1000 expires at 4600, is found at 4599 and is
  // removed at 4600. Expired tokens leave when looked up or when pushed out by newer ones.
  if (found->second.expires <= now) {
    order_.erase(found->second.age);
    entries_.erase(found);
    return std::nullopt;
  }
  // The entry stays, so asking with another rule's scope does not end the login to its own rule.
  if (found->second.scope != scope) return std::nullopt;
  return found->second.user;
}

size_t FormLoginTokens::Size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace ky
