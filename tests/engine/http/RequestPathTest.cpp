/*
 * Checks how a request path is brought to the one form that rules can be compared with, and which
 * paths are refused because they have none. A separate function only changes the case of the
 * escapes in a text, in place.
 */
#include "engine/http/RequestPath.h"

#include <gtest/gtest.h>

namespace ky {
namespace {

TEST(RequestPath, FormAServerReads) {
  // Only escapes of unreserved characters are decoded, so %61 becomes a letter while %20 and %3F
  // stay. An escaped slash or a backslash is refused, and so is a climb above the root: in
  // /a/../../b the first .. removes a and the second finds nothing left.
  struct Case {
    std::string path;
    PathForm form;
    std::string result;  // the form (the path itself unless normalized)
  } cases[] = {
      // Plain paths, their other escapes and odd names go as they came.
      {"/", PathForm::AsSent, "/"},
      {"/admin/s", PathForm::AsSent, "/admin/s"},
      {"/a%20b/%3F/%25/%2e%2", PathForm::Normalized, "/a%20b/%3F/%25/.%2"},
      {"/a%20b/%3f%C3%A9", PathForm::AsSent, "/a%20b/%3f%C3%A9"},
      {"/.well-known/x", PathForm::AsSent, "/.well-known/x"},
      {"/a/..b/c.", PathForm::AsSent, "/a/..b/c."},
      {"/100%", PathForm::AsSent, "/100%"},
      {"/%zz%4", PathForm::AsSent, "/%zz%4"},
      {"*", PathForm::AsSent, "*"},
      // Escapes of unreserved characters.
      {"/%61dmin/s", PathForm::Normalized, "/admin/s"},
      {"/%7Euser/%2D%5f%2E", PathForm::Normalized, "/~user/-_."},
      // Dot segments, plain and encoded, and repeated slashes.
      {"/x/../admin/s", PathForm::Normalized, "/admin/s"},
      {"/./admin/s", PathForm::Normalized, "/admin/s"},
      {"//admin/s", PathForm::Normalized, "/admin/s"},
      {"/x/%2e%2e/admin/s", PathForm::Normalized, "/admin/s"},
      {"/x/.%2E/admin/", PathForm::Normalized, "/admin/"},
      {"/a//b///c", PathForm::Normalized, "/a/b/c"},
      {"/a/b/.", PathForm::Normalized, "/a/b/"},
      {"/a/b/..", PathForm::Normalized, "/a/"},
      {"/a/b/../", PathForm::Normalized, "/a/"},
      {"/a/..", PathForm::Normalized, "/"},
      {"//", PathForm::Normalized, "/"},
      // No safe form.
      {"/..", PathForm::Refused, "/.."},
      {"/../admin/y", PathForm::Refused, "/../admin/y"},
      {"/%2e%2e/admin/y", PathForm::Refused, "/%2e%2e/admin/y"},
      {"/a/../../b", PathForm::Refused, "/a/../../b"},
      {"/x/..%2fadmin/s", PathForm::Refused, "/x/..%2fadmin/s"},
      {"/admin%2Fs", PathForm::Refused, "/admin%2Fs"},
      {"/admin%5cs", PathForm::Refused, "/admin%5cs"},
      {"/x\\..\\admin", PathForm::Refused, "/x\\..\\admin"},
  };
  for (const Case& c : cases) {
    std::string normalized = "untouched";
    EXPECT_EQ(NormalizeRequestPath(c.path, normalized), c.form) << c.path;
    // Outside Normalized the path itself remains the one to use, so the table repeats it as the
    // result.
    EXPECT_EQ(c.form == PathForm::Normalized ? normalized : c.path, c.result) << c.path;
    // The output argument is written for Normalized alone; after the other two answers it still
    // holds its old content.
    if (c.form != PathForm::Normalized) EXPECT_EQ(normalized, "untouched") << c.path;
    // The form reads the same once more.
    if (c.form != PathForm::Refused) {
      // One pass must finish the work: /x/%2e%2e/admin/s has its dots decoded and the segment
      // removed in the same call.
      EXPECT_EQ(NormalizeRequestPath(c.result, normalized), PathForm::AsSent) << c.path;
    }
  }
}

TEST(RequestPath, EscapesInUpperCase) {
  // Only a percent sign with two hex digits after it counts. In /%%ab the first sign is passed
  // over and the second starts the escape, giving /%%AB; letters outside escapes keep their case.
  const std::pair<std::string, std::string> cases[] = {
      {"/pub/caf%c3%a9", "/pub/caf%C3%A9"}, {"/pub/caf%C3%A9", "/pub/caf%C3%A9"}, {"/a%2b+%3f?x=%2f", "/a%2B+%3F?x=%2F"},
      {"/100%", "/100%"},                   {"/%zz%4a%4", "/%zz%4A%4"},           {"/%%ab", "/%%AB"},
      {"/Doc", "/Doc"},
  };
  for (const auto& [text, expected] : cases) {
    std::string keyed = text;
    UpperCaseEscapes(keyed);
    EXPECT_EQ(keyed, expected) << text;
  }
}

}  // namespace
}  // namespace ky
