// kyfetch: fetches one URL with the engine's HTTP client. The status line and
// answer headers go to stderr, the body to stdout. Exit code 0 on a
// completed exchange (any status), 1 on a failed one, 2 on bad arguments.
//
//   kyfetch [--proxy host:port] [--socks5 host:port] [--head]
//           [--post-file F] [--insecure] [--cacert F] URL
#include "platform/HttpCli.h"
#include "platform/Loop.h"
#include "platform/SslContext.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// Cuts at the last colon, or right after the closing bracket of an IPv6 literal: "proxy:3128"
// gives "proxy" and "3128", "[::1]:8080" gives "::1" and "8080". An empty host or port is refused.
bool SplitHostPort(const std::string& text, std::string& host, std::string& port) {
  size_t colon;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    // The size test comes before the index, so a text ending in the bracket is refused without
    // reading past its end.
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
    host = text.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    host = text.substr(0, colon);
  }
  port = text.substr(colon + 1);
  return !host.empty() && !port.empty();
}

int Usage() {
  std::fprintf(stderr,
               "usage: kyfetch [--proxy host:port] [--socks5 host:port] [--head] [--post-file F] "
               "[--insecure] [--cacert F] URL\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string url, proxy, socks, postFile, caFile;
  bool head = false;
  bool insecure = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A value option standing last fails this test, matches no later branch because of its dash,
    // and ends in Usage.
    const bool hasValue = i + 1 < argc;
    if (arg == "--proxy" && hasValue) {
      proxy = argv[++i];
    } else if (arg == "--socks5" && hasValue) {
      socks = argv[++i];
    } else if (arg == "--post-file" && hasValue) {
      postFile = argv[++i];
    } else if (arg == "--cacert" && hasValue) {
      caFile = argv[++i];
    } else if (arg == "--head") {
      head = true;
    } else if (arg == "--insecure") {
      // A second URL also ends in Usage, since the branch below takes one only while url is empty.
      insecure = true;
    } else if (!arg.empty() && arg[0] != '-' && url.empty()) {
      url = arg;
    } else {
      return Usage();
    }
  }
  // A HEAD request sends no body, so --head and --post-file exclude each other.
  if (url.empty() || (head && !postFile.empty())) return Usage();

  ky::Loop loop;
  ky::THttpCli client(loop);
  client.URL = url;
  client.Agent = "kyfetch";
  client.Connection = "close";
  if (!proxy.empty() && !SplitHostPort(proxy, client.Proxy, client.ProxyPort)) return Usage();
  if (!socks.empty()) {
    if (!SplitHostPort(socks, client.SocksServer, client.SocksPort)) return Usage();
    client.SocksLevel = "5";
  }
  if (!postFile.empty()) {
    std::ifstream file(postFile, std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "kyfetch: cannot read %s\n", postFile.c_str());
      return 2;
    }
    // The whole file is read into memory before the request starts.
    std::ostringstream body;
    body << file.rdbuf();
    client.SetSendStream(body.str());
  }
  // https: the default verifies against the system store; --cacert names
  // the trusted certificates instead, --insecure checks nothing.
  ky::SslContext tls;
  if (insecure || !caFile.empty()) {
    // With both options given, --insecure decides and verification is off.
    tls.SslVerifyPeer = !insecure;
    tls.SslVerifyPeerModes = insecure ? ky::SslVerifyMode_NONE : ky::SslVerifyMode_PEER;
    tls.SslCAFile = caFile;
    if (!tls.InitContext(ky::sslContextClient)) {
      std::fprintf(stderr, "kyfetch: %s\n", tls.ErrorText().c_str());
      return 2;
    }
    client.SetSslContext(&tls);
  }

  // The handlers are in place before the request starts, so no early event is missed.
  client.OnHeaderData = [](ky::THttpCli& sender) { std::fprintf(stderr, "%s\n", sender.LastResponse().c_str()); };
  client.OnDocData = [](ky::THttpCli&, std::string_view data) { std::fwrite(data.data(), 1, data.size(), stdout); };
  // Stays a failure unless OnRequestDone reports error 0.
  int result = 1;
  client.OnRequestDone = [&](ky::THttpCli&, ky::THttpRequest, int error) {
    // Pushes out the buffered body before an error message goes to stderr.
    std::fflush(stdout);
    if (error != 0) std::fprintf(stderr, "kyfetch: %s\n", ky::HttpCliErrorDesc(error).c_str());
    result = error == 0 ? 0 : 1;
    // Lets the Run at the end of main return; without it the program would not get to its exit
    // code.
    loop.Quit();
  };
  // --head wins, then the presence of a post file chooses between GET and POST.
  const bool started = head ? client.HeadASync() : postFile.empty() ? client.GetASync() : client.PostASync();
  if (!started) {
    std::fprintf(stderr, "kyfetch: cannot start a request for %s\n", url.c_str());
    return 2;
  }
  loop.Run();
  return result;
}
