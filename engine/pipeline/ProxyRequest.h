// The request of a proxy connection as one value: what the intake of either
// proxy reads from the head once (method family, target, header lines to
// forward, cookies, credentials, body framing), for the later stages to
// read instead of parsing the head again. The connection keeps one value
// for its pooled life and resets it as a whole before each request: its
// strings are cleared, not freed, so a kept connection's requests take no
// new memory once the strings are long enough.
//
// One worker thread at a time (the connection's).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/pipeline/RequestTarget.h"

namespace ky {

// Method families both proxies class a request by.
enum TMethodFamily { mfNone = -1, mfGetLike = 0, mfHead = 1, mfPostLike = 2, mfConnect = 3 };

struct TProxyRequest {
  // ---- method and target ----
  TMethodFamily Family = mfNone;  // mfNone until the proxy classed it
  // The content proxy's origin (an absolute URI's or CONNECT's authority,
  // else the Host header), or the host of the site's Host line as sent,
  // without user information and port.
  RequestTarget Target;
  bool AbsoluteTarget = false;  // the request line named the target
  bool HostLineSeen = false;    // the head had a Host line
  std::string Query;            // the query the site forwards
  // The target (path and query) as the client wrote it, kept only when the
  // site brought its path to another form: credentials were made over it.
  std::string TargetAsSent;

  // ---- header lines ----
  // The lines to forward, in order, without hop-by-hop lines.
  std::vector<std::string> ForwardHeader;
  std::string ForwardedFor;  // the client's own X-Forwarded-For values

  // ---- cookies ----
  std::string Cookies;      // every Cookie value, "; "-joined
  std::string ServerId;     // the site's sticky-server cookie
  std::string LoginCookie;  // the site's form-login cookie

  // ---- credentials ----
  std::string UserName, Password;  // as read from the head
  // A check admitted UserName: only then does the log name them.
  bool UserAdmitted = false;
  std::string Authorization;  // the content proxy's Proxy-Authorization value
  bool GzipAccepted = false;

  // ---- body framing ----
  int64_t BodyExpected = 0;
  int64_t BodyReceived = 0;
  bool BodyRelay = false;     // the body goes to the back end
  bool BodyHeadSent = false;  // the back end took the request head

  // ---- delivery ----
  // The method is one HTTP calls idempotent: the request may go out again
  // after a connection failed under it. Any other reaches a server at most
  // once: it goes on a connection of its own, and once a server may have
  // read a byte of it (Written) it goes nowhere again.
  bool Idempotent = true;
  bool Written = false;  // a back-end connection took bytes of it

  bool BodyIncomplete() const { return BodyReceived < BodyExpected; }

  // The next forwarded line, written over a string of the last request's
  // lines when one is left (its memory is reused). Until EndForwardLines,
  // ForwardHeader holds those unused strings at its end.
  std::string& AddForwardLine() {
    if (forwardLines_ == 0 && ForwardHeader.empty()) ForwardHeader.swap(spareLines_);
    if (forwardLines_ == ForwardHeader.size()) ForwardHeader.emplace_back();
    return ForwardHeader[forwardLines_++];
  }
  // The forwarded lines are complete.
  void EndForwardLines() { ForwardHeader.resize(forwardLines_); }

  // Before each request: every value as new, memory kept.
  void Reset() {
    Family = mfNone;
    Target.Scheme.assign("http");
    Target.Host.clear();
    Target.Port.assign("80");
    Target.Path.assign("/");
    AbsoluteTarget = HostLineSeen = false;
    Query.clear();
    TargetAsSent.clear();
    // The line strings wait for the next intake to write over them.
    if (!ForwardHeader.empty()) ForwardHeader.swap(spareLines_);
    ForwardHeader.clear();
    forwardLines_ = 0;
    ForwardedFor.clear();
    Cookies.clear();
    ServerId.clear();
    LoginCookie.clear();
    UserName.clear();
    Password.clear();
    UserAdmitted = false;
    Authorization.clear();
    GzipAccepted = false;
    BodyExpected = BodyReceived = 0;
    BodyRelay = BodyHeadSent = false;
    Idempotent = true;
    Written = false;
  }
  // The connection ends: the line strings go too (the next connection's
  // lines are not like these).
  void Release() {
    Reset();
    ForwardHeader.clear();
    spareLines_.clear();
  }

 private:
  size_t forwardLines_ = 0;
  std::vector<std::string> spareLines_;  // the last request's line strings
};

}  // namespace ky
