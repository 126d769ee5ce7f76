// The outgoing HTTP client of a proxy connection (the reverse proxy's
// back-end request object and the content proxy's origin client): an HTTP
// client lent by the listener's pool to one connection at a time, with the
// pause protocol by which the relay's flow control and the byte throttle
// hold the reading of the answer.
//
// A hold asked for by the throttle is lifted only by ResumeReading, not by
// ResumeReadingUnlessHeld (which the relay calls whenever the client socket
// has taken data), so the throttle's pause lasts until its next tick.
#pragma once

#include "platform/HttpCli.h"

namespace ky {

class TProxyConnection;

class TProxyBackendClient : public THttpCli {
 public:
  // The connection that borrows the client now (set while lent).
  TProxyConnection* OwnerConnection = nullptr;

  void PauseReading(bool byThrottle) {
    if (!readPaused_) Pause();
    readPaused_ = true;
    if (byThrottle) throttleHold_ = true;
  }
  void ResumeReading() {
    if (!readPaused_) return;
    readPaused_ = false;
    throttleHold_ = false;
    Resume();
  }
  void ResumeReadingUnlessHeld() {
    if (!readPaused_ || throttleHold_) return;
    readPaused_ = false;
    Resume();
  }
  bool IsReadPaused() const { return readPaused_; }

  // Detaches the events a connection wires for each request (it runs
  // several times a request, so it clears no more than those).
  void ClearWiredEvents() {
    OnBeforeHeaderSend = nullptr;
    OnRequestHeaderBegin = nullptr;
    OnHeaderEnd = nullptr;
    OnDocData = nullptr;
    OnDocEnd = nullptr;
    OnSendBegin = nullptr;
    OnSendData = nullptr;
    OnRequestDone = nullptr;
  }
  // Detaches every request event, so that a stray event of a pooled client
  // reaches no connection.
  void ClearRequestEvents() {
    ClearWiredEvents();
    OnHeaderBegin = nullptr;
    OnHeaderData = nullptr;
    OnDocBegin = nullptr;
  }

 private:
  bool readPaused_ = false;
  bool throttleHold_ = false;
};

}  // namespace ky
