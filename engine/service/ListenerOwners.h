// What the server container needs of the objects it owns and drives: the
// reverse-proxy sites, the content-proxy instances and the dynamic-DNS
// updater. The container holds them through these interfaces, so a site or
// an instance class only derives from its interface and hands the container a
// factory (ContainerParts) to take part in load, start, tick, save and stop.
#pragma once

#include <any>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/StringList.h"
#include "platform/Loop.h"

namespace ky {

class ProxyCache;
class serverContainer;

// What the engine lends a site or an instance for its listeners: the
// response cache that every connection shares and the handle that takes the
// listeners' reports (PostTrafficTotals, PostClientCount). A listener owner
// made without them (on its own, as the tests make one) caches nothing and
// reports nothing.
struct ListenerServices {
  ProxyCache* cache = nullptr;
  HandleId reportHandle = 0;
};

// Common to sites and instances: a name (the list key, compared without
// regard to case) and the open/close/save cycle.
class ListenerOwner {
 public:
  virtual ~ListenerOwner() = default;

  virtual const std::string& GetName() const = 0;
  // Loads the settings and starts the listeners the settings ask for.
  virtual void Open() = 0;
  // Stops the listeners and saves the settings and the configuration.
  virtual void Close() = 0;
  // The listener's own settings section.
  virtual void SaveSettings() = 0;
  // Every list and option of its configuration (the permissions' SaveAll).
  virtual void SavePermissions() = 0;
  // After a save that failed: the settings and the configuration in memory
  // go back to what the files hold, so that the running listener does not
  // keep a change it could not store.
  virtual void RevertToStored() {}
};

// A reverse-proxy site: an HTTP and an HTTPS listener thread.
class ReverseProxyInterface : public ListenerOwner {
 public:
  virtual bool IsHttpRunning() const = 0;
  virtual bool IsHttpsRunning() const = 0;
  // The listener threads' loop ids, targets of msgListenerTick.
  virtual HandleId HttpListenerThreadId() const = 0;
  virtual HandleId HttpsListenerThreadId() const = 0;
  // The listeners' running totals (upload = bytes from clients, download =
  // bytes to them) and connection counts, as their threads report them.
  virtual void SetHttpTraffic(uint64_t uploadBytes, uint64_t downloadBytes) = 0;
  virtual void SetHttpsTraffic(uint64_t uploadBytes, uint64_t downloadBytes) = 0;
  virtual void SetHttpClientCount(uint64_t count) = 0;
  virtual void SetHttpsClientCount(uint64_t count) = 0;
};

// A content-proxy instance: one listener thread.
class ContentProxyInterface : public ListenerOwner {
 public:
  virtual bool IsRunning() const = 0;
  virtual HandleId ListenerThreadId() const = 0;
  virtual void SetTraffic(uint64_t uploadBytes, uint64_t downloadBytes) = 0;
  virtual void SetClientCount(uint64_t count) = 0;
};

// The dynamic-DNS updater as the container and the administration commands
// drive it. A domain is named exactly (case counts); when two share a name,
// the first in the list is meant. Operations that need a domain throw
// std::out_of_range when none bears the name; those that store texts throw
// std::invalid_argument, changing nothing, for a text the settings file
// cannot hold (CR, LF, NUL).
class DynDnsUpdaterInterface {
 public:
  virtual ~DynDnsUpdaterInterface() = default;
  // A pass of updates with the current external address; forced also
  // updates the domains that are not due.
  virtual void UpdateAddress(std::string_view address, bool forced) = 0;
  // Writes its section of Ky.ini; false when that failed.
  virtual bool SaveSettings() = 0;
  // Run by the container's one-second timer: ends an update request that
  // has been running for more than 15 seconds.
  virtual void CheckRequestTimeout() = 0;

  // The domain names in list order.
  virtual TStringList GetDomainNames() const = 0;
  // A change that cannot be saved is undone (the command's save watch
  // sees the failure).
  // Appends a new domain, also when one of that name exists.
  virtual void AddDomain(std::string_view name) = 0;
  // Removes the first domain of that name; nothing when there is none.
  virtual void DeleteDomain(std::string_view name) = 0;
  virtual std::string GetUserName(std::string_view name) const = 0;
  virtual std::string GetPassword(std::string_view name) const = 0;
  // The provider type as decimal text.
  virtual std::string GetType(std::string_view name) const = 0;
  virtual bool GetAutoDetectIP(std::string_view name) const = 0;
  virtual std::string GetManualIP(std::string_view name) const = 0;
  // Stores the five values; when any differs from what was stored, the
  // domain is updated at once. type is decimal text (not a number: 0).
  virtual void SetParameters(std::string_view name, std::string_view userName, std::string_view manualAddress,
                             bool autoDetect, std::string_view type, std::string_view password) = 0;
  // Comma text of the status texts added since the last read (each without
  // its stamp); the empty text when there are none. Marks them read.
  virtual std::string GetStatus(std::string_view name) = 0;
  // The next GetStatus returns every status line of the domain.
  virtual void ResetStatus(std::string_view name) = 0;
};

// What a listener factory makes: the object, as its interface and as its own
// class (kept for the typed lookup). Made from a unique_ptr or shared_ptr of
// the class; an empty one means the kind is not built into this engine.
template <class Interface>
class MadeListener {
 public:
  MadeListener() = default;
  template <std::derived_from<Interface> Concrete>
  MadeListener(std::shared_ptr<Concrete> object) : object_(object), typed_(std::move(object)) {}  // NOLINT
  template <std::derived_from<Interface> Concrete>
  MadeListener(std::unique_ptr<Concrete> object)  // NOLINT
      : MadeListener(std::shared_ptr<Concrete>(std::move(object))) {}

  const std::shared_ptr<Interface>& Object() const { return object_; }
  // The object when it was made as exactly Concrete, else empty.
  template <class Concrete>
  std::shared_ptr<Concrete> As() const {
    const auto* typed = std::any_cast<std::shared_ptr<Concrete>>(&typed_);
    return typed != nullptr ? *typed : nullptr;
  }

 private:
  std::shared_ptr<Interface> object_;
  std::any typed_;
};

// Makes the site or instance of that name, handed the response cache and the
// report handle the container lends (ListenerServices).
template <class Interface>
using ListenerFactory =
    std::function<MadeListener<Interface>(std::string_view name, const ListenerServices& services)>;

// How the container makes what it owns. A factory left empty means the kind
// is not built into this engine: the container then keeps the configured
// names (and saves them back), but there is nothing to open or tick.
struct ContainerParts {
  ListenerFactory<ReverseProxyInterface> createReverseProxy;
  ListenerFactory<ContentProxyInterface> createContentProxy;
  std::function<std::unique_ptr<DynDnsUpdaterInterface>(serverContainer& owner)> createDynDns;
};

}  // namespace ky
