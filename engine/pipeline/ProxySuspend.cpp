// A suspended request: a stage waits for work elsewhere and the pipeline
// goes on from the connection's own loop once the result is posted back.
// The resume carries only numbers (the suspension's serial and the
// result); what runs is kept by the connection itself, so nothing has to
// be freed when a resume is dropped.
#include "engine/pipeline/ProxyConnection.h"

namespace ky {

TProxyConnection::ResumeTicket TProxyConnection::SuspendRequest(std::function<void(int64_t)> resume) {
  resume_ = std::move(resume);
  return ResumeTicket{GetHandle(), ++suspendSerial_};
}

bool TProxyConnection::PostResume(const ResumeTicket& ticket, int64_t result) {
  return ticket.Target != 0 && ky::PostMessage(ticket.Target, msgConnRequestResume, ticket.Serial, result);
}

void TProxyConnection::ResumeSuspendedRequest(const Message& message) {
  // A later suspension, or none: this resume belongs to a request gone.
  if (message.first != suspendSerial_ || resume_ == nullptr || requestFinished_ || Released()) return;
  std::function<void(int64_t)> resume = std::move(resume_);
  resume_ = nullptr;
  resume(message.second);
}

}  // namespace ky
