// The HTML-form login of sites (rule types 5 and 6): the form posts user
// and password to "/HTMLAuthLogin.do?<return path>"; once they are checked
// the answer is a redirect to the return path with a login cookie. The
// cookie carries an opaque random token that the engine maps to the
// checked user and the rule that checked it for an hour; it holds neither
// the name nor the password.
//
// FormLoginTokens is thread-safe: one store serves a whole site.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ky {

inline constexpr std::string_view kLoginFormPath = "/HTMLAuthLogin.do";
inline constexpr std::string_view kLoginCookieName = "KyRPAuthLogin";
inline constexpr int64_t kLoginTokenLifetime = 3600;  // seconds
// A larger login body is answered 400.
inline constexpr size_t kMaxLoginBodySize = 8192;

// True for form-login types (5, 6) when the path's first
// "/HTMLAuthLogin.do" ends it.
bool IsLoginFormPath(int authType, std::string_view path);

struct LoginFormFields {
  std::string user;
  std::string password;
};
// The URL-decoded "Username" and "Password" fields of a posted form body
// (application/x-www-form-urlencoded); missing fields are empty.
LoginFormFields ParseLoginForm(std::string_view body);

// Where a login returns to: the percent-decoded query when it is a local
// path ("/..." but not "//..." nor "/\..." and no control bytes), else "/";
// blanks and bytes above 0x7E are sent %XX-encoded.
std::string LoginReturnPath(std::string_view query);

// The login form served when the rule's form page file is missing: it
// posts "Username" and "Password" to `rulePath` + "HTMLAuthLogin.do" with
// `returnPath` (a local path, maybe with its query) as the query.
std::string BuiltInLoginForm(std::string_view rulePath, std::string_view returnPath);

// The Set-Cookie line (with CR LF) that hands `token` to the browser for
// the rule's path.
std::string LoginCookieLine(std::string_view token, std::string_view path, bool secure);

class FormLoginTokens {
 public:
  explicit FormLoginTokens(size_t capacity = 100000) : capacity_(capacity) {}
  // A new token for `user`, checked by the rule `scope` names, valid for an
  // hour from `now` (seconds); the oldest token leaves a full store.
  std::string Issue(std::string_view user, std::string_view scope, int64_t now);
  // The user of a token that is known, not expired and was issued for
  // `scope`: a login to one rule opens no other.
  std::optional<std::string> Find(std::string_view token, std::string_view scope, int64_t now);
  size_t Size() const;

 private:
  struct Entry {
    std::string user;
    std::string scope;
    int64_t expires;
    std::list<std::string>::iterator age;
  };
  size_t capacity_;
  mutable std::mutex mutex_;
  std::list<std::string> order_;  // oldest first
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace ky
