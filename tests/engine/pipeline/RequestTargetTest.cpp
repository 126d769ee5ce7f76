// The target of a request line: absolute URIs in any scheme case, user
// information dropped, authorities with and without ports, a port as its
// number whatever zeros lead it, CONNECT's authority, and what is no
// absolute form.
#include <gtest/gtest.h>

#include "engine/pipeline/RequestTarget.h"

namespace ky {
namespace {

TEST(RequestTarget, AbsoluteFormsAndAuthorities) {
  struct Case {
    const char* target;
    bool connect;
    bool absolute;
    const char* scheme;
    const char* host;
    const char* port;
    const char* path;
  };
  const Case cases[] = {
      {"http://Example.ORG./a/b", false, true, "http", "example.org", "80", "/a/b"},
      {"HTTP://example.org:8080", false, true, "http", "example.org", "8080", "/"},
      {"https://example.org/x", false, true, "https", "example.org", "443", "/x"},
      {"http://user:pw@host.test:81/p", false, true, "http", "host.test", "81", "/p"},
      {"http://a@b@host.test/p", false, true, "http", "host.test", "80", "/p"},
      {"http://[::1]:8080/v6", false, true, "http", "::1", "8080", "/v6"},
      {"http://host.test:08000/p", false, true, "http", "host.test", "8000", "/p"},
      {"http://host.test:0000080/", false, true, "http", "host.test", "80", "/"},
      {"https://host.test:0443/", false, true, "https", "host.test", "443", "/"},
      {"http://[::1]:00081/v6", false, true, "http", "::1", "81", "/v6"},
      {"host.test:000443", true, true, "http", "host.test", "443", "/"},
      {"http://host.test:0/", false, true, "http", "", "80", "/"},
      {"http://host.test:00000/", false, true, "http", "", "80", "/"},
      {"http://host.test:065536/", false, true, "http", "", "80", "/"},
      {"http://host.test:99999999999999999999/", false, true, "http", "", "80", "/"},
      {"http://host.test:65536/", false, true, "http", "", "80", "/"},
      {"http://host.test:8a/", false, true, "http", "", "80", "/"},
      {"http://ho\\st.test:81/p", false, true, "http", "", "80", "/p"},
      {"http://HOST.Test:8080/P", false, true, "http", "host.test", "8080", "/P"},
      {"http:///nohost", false, true, "http", "", "80", "/nohost"},
      // No uri-host [":" port]: no host.
      {"http://[::1/x", false, true, "http", "", "80", "/x"},
      {"http://[]/x", false, true, "http", "", "80", "/x"},
      {"http://admin.test,x/x", false, true, "http", "", "80", "/x"},
      {"http://a>b/x", false, true, "http", "", "80", "/x"},
      {"http://b\xC3\xBC" "cher.test/x", false, true, "http", "", "80", "/x"},
      {"[::1:443", true, true, "http", "", "443", "/"},
      {"host.test:443", true, true, "http", "host.test", "443", "/"},
      {"host.test", true, true, "http", "host.test", "443", "/"},
      {"/origin/form", false, false, "http", "", "80", "/"},
      {"ftp://host.test/", false, false, "http", "", "80", "/"},
  };
  // One target for all cases, as a connection keeps one for its requests:
  // nothing of the last request may remain.
  RequestTarget target;
  for (const Case& c : cases) {
    EXPECT_EQ(ParseAbsoluteTarget(c.target, c.connect, target), c.absolute) << c.target;
    EXPECT_EQ(target.Scheme, c.scheme) << c.target;
    EXPECT_EQ(target.Host, c.host) << c.target;
    EXPECT_EQ(target.Port, c.port) << c.target;
    EXPECT_EQ(target.Path, c.path) << c.target;
  }
}

}  // namespace
}  // namespace ky
