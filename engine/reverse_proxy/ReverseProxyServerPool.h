// A site's back-end servers: the routed and redirect lists with their
// administration operations and ini storage, the back-end choice for a
// request with its failover passes, the health counters and the failover
// settings.
//
// Two sides. The administration side (load, save, edits) works on the lists
// under the server list lock and, after each change, publishes an immutable
// snapshot of both lists. The request side (the choices, failure counting,
// pings, the connection counts) reads only the published snapshot and the
// servers' atomic health records, so requests never wait for each other or
// for an edit. A server whose record survives an edit keeps its health
// record, so its counters carry over into the next snapshot; so does one
// whose record an edit replaces with another of the same key (a new weight
// or cap), which takes the new line's ping and failures.
//
// A routed server carries at most MaxConnections requests at once. A
// request holds its server's count from the choice to the request's end
// through its ServerSlot (ServerSlots.h); a choice that finds every
// candidate at its cap leaves the slot wanting them, and the request waits
// in the site's queue (WaitForRoom) until a request of one of them ends,
// which hands its room to the first waiter that wants it, in arrival
// order, while the count is within the cap as it now stands; an edit that
// gives a server more room, or replaces its record, hands what room it
// has to its waiters the same way. Wake-ups are the waiter's own function
// (a message posted to its loop). The wait lock guards the queue, every
// slot's wait and the list of slots: a slot's construction and
// destruction take it, as do the wait and its wake-up, a request's end
// while requests wait, an edit of the routed list and the listener's
// check of the counts. It is taken after the server list lock and before
// a slot's own lock, never the other way round.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/SettingGroups.h"
#include "engine/reverse_proxy/ReverseProxyData.h"
#include "engine/reverse_proxy/ServerSlots.h"
#include "engine/settings/PublishedSnapshot.h"
#include "platform/IniFile.h"

namespace ky {

// What a choice hands back. The caller sets its starting values (scheme
// "http", empty host, port "80", redirect off); a choice overwrites what it
// decides and leaves the rest. An empty host means no server was chosen.
struct BackEndChoice {
  std::string Scheme = "http";  // "http"/"ssl" routed, "rdhttp"/"rdssl" redirect
  std::string Host;
  std::string Port = "80";
  std::string Path;
  bool Redirect = false;
  std::string RedirectCode;  // "301" or "302" when a redirect server was chosen
  bool Relative = false;     // the redirect takes its path from the request
  // Connection options of the chosen routed server, copied at every choice;
  // none for a redirect server.
  std::shared_ptr<const HTTPClientConnectionOptions> Options;

  // As new, keeping the strings' memory for the next request.
  void Reset() {
    Scheme.assign("http");
    Host.clear();
    Port.assign("80");
    Path.clear();
    Redirect = Relative = false;
    RedirectCode.clear();
    Options.reset();
  }
};

// The target lists of one URL rule, as the rule held them when the request
// asked: server keys, optionally followed by "*" fields that are ignored.
struct BackEndTargets {
  const std::vector<std::string>& Servers;       // TargetServers
  const std::vector<std::string>& RedirServers;  // TargetRedirServers
};

// What the request side reads: both lists as they stood after one edit, with
// an index by exact key (the first record of each key).
struct ServerSnapshot {
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  template <class Record>
  using KeyIndex = std::unordered_map<std::string, const Record*, TextHash, std::equal_to<>>;

  std::vector<std::shared_ptr<const ReverseProxyData>> Servers;
  std::vector<std::shared_ptr<const ReverseProxyRedirData>> RedirectServers;
  KeyIndex<ReverseProxyData> ServerByKey;
  KeyIndex<ReverseProxyRedirData> RedirectByKey;
};

class ReverseProxyServerPool {
 public:
  // Given a total above 0, answers a number in [0, total).
  using RandomSource = std::function<uint64_t(uint64_t total)>;
  // Called after an edit removed a server, under the server list lock, so that
  // the owner updates its rules' target lists (TargetServers when `redirect`
  // is false, TargetRedirServers otherwise): in each rule, the last entry
  // whose lower-cased text equals the lower-cased `oldKey` becomes `newKey`,
  // or is deleted when there is no new key. It must not call back into the pool.
  using RuleUpdater =
      std::function<void(bool redirect, const std::string& oldKey, const std::optional<std::string>& newKey)>;

  // Draws from a per-thread generator seeded by the OS.
  ReverseProxyServerPool();
  // Draws from `random`, which may be called from several threads at once.
  explicit ReverseProxyServerPool(RandomSource random);
  ReverseProxyServerPool(const ReverseProxyServerPool&) = delete;
  ReverseProxyServerPool& operator=(const ReverseProxyServerPool&) = delete;

  // The uniform draw over [0, total) used when no source is given.
  static uint64_t DefaultRandom(uint64_t total);

  // --- Lists and their storage (section "ServerData"). The caller holds the
  // site's ini file (and so the ini lock) around these calls; the server list
  // lock is taken inside. Both loads append: they run once on a new pool.
  void LoadServerLists(TMemIniFile& ini);
  // Writes "Servers" and "Settings", writes the file out, then
  // "Redirection Servers" and writes it out again.
  void SaveServerLists(TMemIniFile& ini);

  // Comma texts of the administration lines, in list order.
  std::string GetServersData() const;
  std::string GetRedirectServersData() const;
  // Applies one administration edit: the text is the complete new list. At
  // most one record is removed and one added per call. `updater` may be empty
  // (the rules are then left alone).
  void SetServersData(std::string_view text, const RuleUpdater& updater);
  void SetRedirectServersData(std::string_view text, const RuleUpdater& updater);
  // The 14-field connection options of the routed server that the URL names
  // (scheme decides the TLS class), or "" when none does.
  std::string GetServerSettings(std::string_view url) const;
  void SetServerSettings(std::string_view url, std::string_view optionsText);

  // --- Back-end choice. No lock is taken but a slot's own. `tried` holds
  // the lower-case keys of servers that already failed for the request.
  // True when this call chose a server (or kept the current one). A rule's
  // only routed server is never out by failures; when every candidate is
  // out, the routed one whose last failure is the oldest is chosen rather
  // than none. A server at its cap is never chosen. With a `slot` (which
  // holds nothing) the chosen routed server's count takes the request in
  // it; a choice that finds none leaves the slot wanting the candidates at
  // their cap.
  bool ChooseBackEnd(const BackEndTargets& targets, const std::vector<std::string>& tried,
                     BackEndChoice& choice, ServerSlot* slot = nullptr);
  // Sticky choice by server id (the KyDomain cookie): the rule's own entry
  // with that id, named as its record holds it, with its own options;
  // falls back to ChooseBackEnd when the id names no usable candidate.
  bool ChooseBackEndById(const BackEndTargets& targets, const std::vector<std::string>& tried,
                         std::string_view id, BackEndChoice& choice, ServerSlot* slot = nullptr);
  // Keeps the current back-end in `choice` (host, port, path) while it is
  // still a healthy candidate: `choice` then names the rule's own entry for
  // it as its record holds it, with that entry's options. Otherwise
  // ChooseBackEnd, unless `noFallback`, in which case the host comes back
  // empty (and only the current server is wanted).
  bool ChooseBackEndKeepingCurrent(const BackEndTargets& targets, const std::vector<std::string>& tried,
                                   bool noFallback, BackEndChoice& choice, ServerSlot* slot = nullptr);

  // --- Waiting for room (owner's thread of `slot`, after a choice that
  // left it wanting). True when a wanted server had room after all: the
  // slot holds it and `choice` names it. Otherwise the request waits behind
  // every earlier one: `wake` runs (under the wait lock, from any thread)
  // once a room is handed over, and the owner then takes it with
  // TakeGrantedRoom; Release leaves the wait. False and not waiting when an
  // edit of the lists since the choice left nothing to wait for: the
  // request chooses again.
  bool WaitForRoom(ServerSlot& slot, std::function<bool()> wake, BackEndChoice& choice);
  // The room handed to the slot becomes its hold, and `choice` names the
  // server as it stands now. False, the wait left, when there is none (the
  // wait was left before, or an edit left nothing to wait for) or the
  // server is no longer listed (the room is given back): the request
  // chooses again.
  bool TakeGrantedRoom(ServerSlot& slot, BackEndChoice& choice);
  // The listener's check of the counts (every six seconds): each listed
  // server's count is set to the requests that hold it, when no request
  // entered or left it while they were counted. A count that follows its
  // requests is left as it is.
  void CheckConnectionCounts();

  // --- Health counters. A failure counts on every routed record of that
  // host and port; an answer from them clears their counts.
  void AddServerFailure(std::string_view host, std::string_view port);
  void ClearServerFailures(std::string_view host, std::string_view port);
  void ResetServerFailures();
  // The listener's per-second check: resets the failure counts when the
  // millisecond counter is not 0 and a multiple of FailureExpirePeriod
  // seconds; a period of 0 never resets. True when it reset.
  bool ResetServerFailuresOnTick(uint64_t counterMs);
  void StorePing(std::string_view host, uint32_t milliseconds);

  // --- Failover settings (kFailoverFields), kept in the site's options section.
  FailoverSettings GetFailoverSettings() const;
  void SetFailoverSettings(const FailoverSettings& settings);
  uint32_t GetFailureExpirePeriod() const;
  void LoadFailoverSettings(const TMemIniFile& ini, std::string_view section);
  // Writes the three keys and writes the file out.
  void SaveFailoverSettings(TMemIniFile& ini, std::string_view section);

  // The lists as the request side sees them now.
  std::shared_ptr<const ServerSnapshot> Snapshot() const { return snapshot_.Load(); }

 private:
  friend class ServerSlot;
  // Builds and publishes a snapshot of the lists; the list lock is held.
  void PublishLocked();
  // Runs `pass` (a choice) and holds the routed server it chose in `slot`
  // (when given); a server whose last room another request took meanwhile
  // is seen full by the next pass. After a few such passes it gives up.
  template <class Pass>
  static bool ChooseHolding(ServerSlot* slot, BackEndChoice& choice, Pass pass);
  // Names the server the slot holds in `choice`, as the lists hold it now;
  // false when they no longer do.
  bool NameHeldServer(const ServerSlot& slot, BackEndChoice& choice) const;
  // Slots (ServerSlots.cpp). Takes the server's room in the slot when it
  // has one.
  static bool HoldIfRoom(ServerSlot& slot, const std::shared_ptr<ServerHealth>& health, uint32_t maxConnections);
  void Leave(ServerSlot& slot);
  // The wait lock is held: the first waiter that wants `health`, and its
  // entry for it (null when none waits for it).
  const ServerSlot::WantedServer* FirstWaiterLocked(const ServerHealth* health, ServerSlot*& waiter) const;
  // The wait lock is held: `waiter` leaves the queue with a room of
  // `health` (counted already), and is woken.
  void GrantLocked(ServerSlot& waiter, const std::shared_ptr<ServerHealth>& health);
  // The wait lock is held: the first waiter that wants `health` takes its
  // room (counted already); false when none does, or when the count is
  // above the server's cap as the waiter has it (an edit lowered it).
  bool HandOverLocked(const std::shared_ptr<ServerHealth>& health);
  // The wait lock is held: the waiters that want `health`, in arrival
  // order, take a room of its count each while it has one.
  void GrantFreeRoomsLocked(const std::shared_ptr<ServerHealth>& health);
  void UnqueueLocked(ServerSlot& slot);
  // The wait lock is held: the slot's wanted servers as the published lists
  // hold them now (their caps), those no longer listed left out.
  void RefreshWantedLocked(ServerSlot& slot) const;
  // After an edit of the routed list replaced the record `removed` by
  // `added` (null: removed it), the list lock held and the new lists
  // published: the waiters for the old record wait for the new one and
  // take the room it has, in arrival order; a waiter left with nothing to
  // wait for is woken to choose again.
  void FollowServerEdit(const ReverseProxyData& removed, const ReverseProxyData* added);
  // The slot's wanted servers after a choice that found none: every
  // candidate that can carry a request, since a choice passes none of them
  // by but for its cap (their counts are not read again: one may have
  // freed since, and the wait takes it). With `failureLimit`, one out by
  // its failures is no candidate.
  static void WantCandidates(ServerSlot& slot, const std::vector<const ReverseProxyData*>& candidates,
                             const FailoverSettings* failureLimit);

  RandomSource random_;

  mutable std::mutex serverListLock_;  // the ServerList lock; guards the two lists
  std::vector<std::shared_ptr<const ReverseProxyData>> serverList_;
  std::vector<std::shared_ptr<const ReverseProxyRedirData>> redirectServerList_;

  PublishedSnapshot<ServerSnapshot> snapshot_;

  // The wait lock (see the top): the waiting slots in arrival order, and
  // every slot of the pool.
  std::mutex waitLock_;
  std::list<ServerSlot*> waiters_;
  std::list<ServerSlot*> slots_;
  // The waiters queued; read without the lock by every leave.
  std::atomic<uint32_t> waiting_{0};

  std::atomic<uint32_t> maxFailureLimit_{3};
  std::atomic<uint32_t> failureExpirePeriod_{600};
  std::atomic<uint32_t> preferredServerPingLimit_{10};
};

}  // namespace ky
