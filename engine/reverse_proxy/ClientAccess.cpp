// The client filters at connect: the listener's connect event looks up the
// client's country when the site's country list is on and asks the filters;
// when the host-name list needs the client's name and no name is known, the
// connection stays paused (it reads no request) until the forward-confirmed
// reverse lookup has ended, and is judged then.
#include "engine/filters/CountryLookup.h"
#include "engine/reverse_proxy/ReverseProxyClientClass.h"
#include "engine/reverse_proxy/ReverseProxyThread.h"

namespace ky {

void ReverseProxyClientClass::CheckClientAtConnect() {
  clientCountry_ = "-";
  clientHostName_ = "-";
  if (IsRefused()) {
    RefuseClient();
    return;
  }
  const std::shared_ptr<const ClientFilterSet> filters = permissions_.Filters().GetFilterSet();
  if (filters->NeedsCountry()) clientCountry_ = LookUpCountry(ClientAddress);
  std::optional<std::string_view> name;
  if (filters->NeedsHostName()) {
    // A cached "-" is a lookup that failed: it is not run again.
    std::string cached = ClientAddress == "127.0.0.1" ? std::string("localhost") : permissions_.FindHostName(ClientAddress);
    if (!cached.empty()) {
      clientHostName_ = std::move(cached);
      name = clientHostName_;
    }
  } else {
    name = clientHostName_;
  }
  if (SettleClientVerdict(filters->CheckClientAccess(ClientAddress, clientCountry_, name))) return;
  lookupRunning_ = true;
  const uint64_t id =
      StartClientNameLookup([this](int error, std::string found) { OnReverseLookupDone(error, found); });
  if (lookupRunning_) lookupId_ = id;
}

void ReverseProxyClientClass::OnReverseLookupDone(int error, const std::string& name) {
  if (!lookupRunning_ || Released()) return;
  lookupRunning_ = false;
  lookupId_ = 0;
  clientHostName_ = error != 0 || name.empty() ? std::string("-") : name;
  permissions_.StoreHostName(ClientAddress, clientHostName_);
  JudgeClient();
}

void ReverseProxyClientClass::JudgeClient() {
  if (IsRefused()) {
    RefuseClient();
    return;
  }
  const ClientVerdict verdict =
      permissions_.Filters().CheckClientAccess(ClientAddress, clientCountry_, std::string_view(clientHostName_));
  if (verdict != ClientVerdict::Admitted) {
    RefuseClient();
    return;
  }
  if (Paused() && State() == wsConnected) Resume();
}

}  // namespace ky
