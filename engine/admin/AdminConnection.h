// One connection of the administration server: reads a request head line by
// line under the framing rules, the body up to its Content-Length, has the
// server answer it and sends the answer; then waits for the next request on
// the same connection (HTTP/1.1 keep-alive). Everything runs on the service
// thread's loop.
#pragma once

#include <cstdint>
#include <string>

#include "engine/admin/AdminLogin.h"
#include "platform/HttpFraming.h"
#include "platform/SslSocket.h"

namespace ky {

class AdminServer;

class AdminConnection {
 public:
  // `context` is the HTTPS listener's, or nullptr for plain HTTP.
  AdminConnection(AdminServer& server, uint64_t id, AdminPeer peer, SslContext* context);
  ~AdminConnection();
  AdminConnection(const AdminConnection&) = delete;
  AdminConnection& operator=(const AdminConnection&) = delete;

  // Adopts the accepted descriptor (the connection owns it from here on).
  void Start(int fd);

  const std::string& Peer() const { return peer_.address; }
  // Whose connections this one counts with (AdminPeer::connectionKey).
  const std::string& PeerKey() const { return peer_.connectionKey; }
  uint64_t Id() const { return id_; }
  // True once a whole request has arrived on this connection.
  bool CompletedARequest() const { return completedARequest_; }
  // Between requests, with nothing of the next one read.
  bool Idle() const { return phase_ == Phase::Head && !requestLineRead_ && completedARequest_; }

 private:
  enum class Phase { Head, Body, Waiting, Sending, Closing };

  void OnDataAvailable();
  void OnDataSent();
  void ReadHead();
  void ReadBody();
  void HeadComplete();
  void BodyComplete();
  void Answer();
  // An answer without body that ends the connection.
  void Refuse(int status, std::string_view reason);
  void SendAnswer(int status, std::string_view reason, std::string_view contentType, std::string_view body,
                  bool close);
  void BeginRequest();
  void ArmDeadline(uint64_t ms);
  void StopDeadline();
  void StopDelay();
  void Closed();

  AdminServer& server_;
  const uint64_t id_;
  const AdminPeer peer_;
  bool completedARequest_ = false;
  SslSocket socket_;
  Phase phase_ = Phase::Head;
  RequestHeadChecker checker_;
  std::string method_;
  bool requestLineRead_ = false;
  bool http10_ = false;
  bool keepAlive_ = true;
  bool expectContinue_ = false;
  uint64_t contentLength_ = 0;
  std::string body_;
  bool closeAfterSend_ = false;
  bool answerSent_ = false;
  uint64_t deadlineTimer_ = 0;
  uint64_t delayTimer_ = 0;
};

}  // namespace ky
