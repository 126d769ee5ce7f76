#include "engine/server/WorkerThread.h"

#include <sys/socket.h>

#include <algorithm>

namespace ky {

TWorkerThreadBase::~TWorkerThreadBase() {
  Terminate();
  WaitFor();
}

void TWorkerThreadBase::OnThreadEnd() {
  // The connections belong to the listener's pools; the loop's end detaches
  // whatever is still attached here.
  connections_.clear();
}

std::string TWorkerThreadBase::PeerAddressOf(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  std::string text, port;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) FormatSocketAddress(address, text, port);
  return text;
}

void TWorkerThreadBase::RemoveConnection(THttpMTConnection* connection) {
  auto it = std::find(connections_.begin(), connections_.end(), connection);
  if (it != connections_.end()) connections_.erase(it);
}

bool TWorkerThreadBase::IsLive(const THttpMTConnection& connection) const {
  return connection.GetHandle() != 0 && connection.GetWorkerThread() == this && !connection.Finished() &&
         !connection.ClosePending();
}

void TWorkerThreadBase::HandleThreadMessage(Message& message) {
  switch (message.message) {
    case msgNewConnection:
      NewConnection(message.first, static_cast<int>(message.second));
      break;
    case msgConnectionFinished:
      ConnectionFinished(message.first, static_cast<uintptr_t>(message.second));
      break;
    case msgWorkerTick:
      if (Terminated() || closingAll_) break;
      TickConnections();
      ReportTransferredBytes();
      CheckTimeouts();
      break;
    case msgCloseConnections:
      CloseConnections(message.first);
      break;
    default:
      break;
  }
}

void TWorkerThreadBase::ReportTransferredBytes() {
  if (bytesSinceLastTick_ == 0) return;
  listener_.AddStatsBytes(bytesSinceLastTick_);
  bytesSinceLastTick_ = 0;
}

void TWorkerThreadBase::ReturnToListener(THttpMTConnection& connection, uintptr_t backendClient) {
  // The listener ticks only the workers that still serve a connection: the
  // bytes of a connection that ended within the second would otherwise
  // wait for the worker's next busy tick (or never be counted).
  ReportTransferredBytes();
  // The listener's loop ends only after its pools are gone, so a failed post
  // means nobody is left to take the objects back. Batched: the returns of
  // one turn wake the listener once, when the turn ends.
  PostMessageBatched(listener_.ThreadId(), msgConnectionReturned, reinterpret_cast<uintptr_t>(&connection),
              static_cast<int64_t>(backendClient));
}

void TWorkerThreadBase::TickConnections() {
  // A copy: a connection may leave the list while it is ticked; it stays
  // valid until its msgConnectionFinished has been handled here.
  std::vector<THttpMTConnection*> live(connections_);
  for (size_t i = live.size(); i-- > 0;) {
    THttpMTConnection* connection = live[i];
    if (!IsLive(*connection)) continue;
    Message tick{msgConnTick, reinterpret_cast<uintptr_t>(connection), 0, connection->GetHandle()};
    connection->DeliverMessage(tick);
  }
}

void TWorkerThreadBase::CheckTimeouts() {
  std::vector<THttpMTConnection*> live(connections_);
  for (size_t i = live.size(); i-- > 0;) {
    THttpMTConnection* connection = live[i];
    if (IsLive(*connection)) connection->CheckTimeout(*this);
  }
}

void TWorkerThreadBase::CloseConnections(uintptr_t which) {
  if (which == 0) {
    closingAll_ = true;
    for (size_t i = connections_.size(); i-- > 0;) {
      THttpMTConnection* connection = connections_[i];
      if (!IsLive(*connection)) continue;
      connection->SetClosePending(true);
      connection->PostMessage(msgConnClose);
    }
    return;
  }
  // Only a connection this worker still serves: the pointer may be stale.
  auto* connection = reinterpret_cast<THttpMTConnection*>(which);
  if (std::find(connections_.begin(), connections_.end(), connection) == connections_.end()) return;
  if (connection->GetHandle() == 0 || connection->GetWorkerThread() == nullptr) return;
  if (connection->Finished() || connection->ClosePending()) return;
  connection->SetClosePending(true);
  connection->PostMessage(msgConnClose);
}

}  // namespace ky
