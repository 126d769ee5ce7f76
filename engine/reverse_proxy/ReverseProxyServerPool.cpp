#include "engine/reverse_proxy/ReverseProxyServerPool.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <exception>
#include <limits>
#include <random>

#include "common/Kystring.h"
#include "common/StringList.h"
#include "common/TextRoutines.h"
#include "engine/settings/IniFileCache.h"
#include "platform/DateTime.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

constexpr std::string_view kServerSection = "ServerData";
constexpr std::string_view kServersKey = "Servers";
constexpr std::string_view kSettingsKey = "Settings";
constexpr std::string_view kRedirectServersKey = "Redirection Servers";


// The server key of a rule's target entry: its first "*" field.
std::string_view EntryKey(std::string_view entry) { return entry.substr(0, entry.find('*')); }

// Tried entries are lower case already; the key is compared lower-cased.
bool IsTried(std::string_view key, const std::vector<std::string>& tried) {
  for (const std::string& entry : tried) {
    if (entry.size() != key.size()) continue;
    bool same = true;
    for (size_t i = 0; i < key.size() && same; ++i) same = AsciiLower(key[i]) == entry[i];
    if (same) return true;
  }
  return false;
}

using Limits = FailoverSettings;

bool PingAllowsDraw(uint32_t ping, const Limits& limits) {
  return ping == kPingNotMeasured || ping < limits.PreferredServerPingLimit;
}

// Healthy enough to carry one more request (routed servers).
bool HasRoom(const ReverseProxyData& server, const Limits& limits) {
  return server.Health->CurrentConnections.load(std::memory_order_relaxed) < server.MaxConnections &&
         server.Health->Failures.load(std::memory_order_relaxed) < limits.MaxFailureLimit;
}

// Can carry one more request: capacity above 0, and for a routed server
// room under its cap and below the failure limit.
bool Usable(const ReverseProxyData& server, const Limits& limits) {
  return server.Capacity != 0 && HasRoom(server, limits);
}
bool Usable(const ReverseProxyRedirData& server, const Limits&) { return server.Capacity != 0; }

// The TLS class of a record as it serves now, and as its key names it
// (the key is fixed when the record is built).
bool RecordTls(const ReverseProxyData& server) { return server.Tls(); }
bool RecordTls(const ReverseProxyRedirData& server) { return server.SSL; }
bool KeyTls(const ReverseProxyData& server) { return SameText(server.KeyParts.Scheme, "ssl"); }
bool KeyTls(const ReverseProxyRedirData& server) { return SameText(server.KeyParts.Scheme, "rdssl"); }

// `prefix` starts `path`, or with `slashed` the path with a trailing slash
// ensured; letter case ignored. Compared in place: the choice builds no text.
bool PathStartsWith(std::string_view path, std::string_view prefix, bool slashed) {
  if (StartsWithText(path, prefix)) return true;
  const bool slashLacking = path.empty() || path.back() != '/';
  return slashed && slashLacking && prefix.size() == path.size() + 1 && prefix.back() == '/' &&
         StartsWithText(prefix, path);
}

// `text` is `path` with a trailing slash ensured, letter case ignored.
bool IsSlashedPath(std::string_view text, std::string_view path) {
  const bool slashLacking = path.empty() || path.back() != '/';
  return text.size() == path.size() + (slashLacking ? 1 : 0) && PathStartsWith(path, text, true);
}

// `record` serves `candidate` in the looser sense used by the sticky and
// keep-current choices: same TLS class, host ignoring case, port ignoring
// case, and the record's path a case-blind prefix of the candidate's (with
// `slashed`, of the candidate's with a trailing slash).
template <class Record>
bool MatchesCandidate(const Record& record, const Record& candidate, bool slashed) {
  const ServerKey& wanted = candidate.KeyParts;
  return RecordTls(record) == KeyTls(candidate) && SameText(record.Host, wanted.Host) &&
         SameText(record.Port, wanted.Port) && PathStartsWith(wanted.Path, record.Path, slashed);
}

// The rule's candidates that name a server by its exact key and were not
// tried yet, each with that record; the total weight of those above 1.
struct Candidates {
  std::vector<const ReverseProxyData*> Routed;
  std::vector<const ReverseProxyRedirData*> Redirects;
  uint64_t Total = 0;
  // The rule names one routed server only (tried or not): failures never
  // take it out, since there is nothing to fail over to.
  bool OnlyRoutedServer = false;
};

template <class Record>
void GatherList(const std::vector<std::string>& entries, const std::vector<std::string>& tried,
                const ServerSnapshot::KeyIndex<Record>& index, std::vector<const Record*>& out, uint64_t& total) {
  out.reserve(entries.size());
  for (const std::string& entry : entries) {
    std::string_view key = EntryKey(entry);
    if (IsTried(key, tried)) continue;
    auto found = index.find(key);
    if (found == index.end()) continue;
    out.push_back(found->second);
    if (found->second->Capacity > 1) total += found->second->Capacity;
  }
}

// The lists live on in the thread, so that a choice allocates nothing once
// they have grown; every caller is done with them before the next call.
const Candidates& Gather(const ServerSnapshot& snapshot, const BackEndTargets& targets,
                         const std::vector<std::string>& tried) {
  thread_local Candidates candidates;
  candidates.Routed.clear();
  candidates.Redirects.clear();
  candidates.Total = 0;
  GatherList(targets.Servers, tried, snapshot.ServerByKey, candidates.Routed, candidates.Total);
  GatherList(targets.RedirServers, tried, snapshot.RedirectByKey, candidates.Redirects, candidates.Total);
  const ReverseProxyData* named = nullptr;
  size_t count = 0;
  for (const std::string& entry : targets.Servers) {
    auto found = snapshot.ServerByKey.find(EntryKey(entry));
    if (found == snapshot.ServerByKey.end() || found->second == named) continue;
    named = found->second;
    if (++count > 1) break;
  }
  candidates.OnlyRoutedServer = count == 1;
  return candidates;
}

// The limits a choice for these candidates applies.
Limits LimitsFor(const Candidates& candidates, Limits limits) {
  if (candidates.OnlyRoutedServer) limits.MaxFailureLimit = std::numeric_limits<uint32_t>::max();
  return limits;
}

// What a pass chose: the choice's fields, and the routed record chosen
// (null for a redirect server).
struct Pick {
  BackEndChoice& Choice;
  const ReverseProxyData* Routed = nullptr;
};

void SetRouted(Pick& pick, const ReverseProxyData& server) {
  BackEndChoice& choice = pick.Choice;
  pick.Routed = &server;
  choice.Scheme = server.KeyParts.Scheme;
  choice.Host = server.KeyParts.Host;
  choice.Port = server.KeyParts.Port;
  choice.Path = server.KeyParts.Path;
  choice.Options = server.Options;
}

void SetRedirectFlags(BackEndChoice& choice, const ReverseProxyRedirData& server) {
  choice.Redirect = true;
  choice.RedirectCode = server.Permanent ? "301" : "302";
  choice.Relative = server.Relative;
  choice.Options = nullptr;
}

void SetRedirect(Pick& pick, const ReverseProxyRedirData& server) {
  BackEndChoice& choice = pick.Choice;
  pick.Routed = nullptr;
  choice.Scheme = server.KeyParts.Scheme;
  choice.Host = server.KeyParts.Host;
  choice.Port = server.KeyParts.Port;
  choice.Path = server.KeyParts.Path;
  SetRedirectFlags(choice, server);
}

// The weighted draw over routed and redirect candidates together. Weight and
// health come from each candidate's own record, so the running sum covers
// exactly [0, total). A candidate that fails a test keeps its share: the draw
// falls to the next candidate whose sum passes it.
bool DrawWeighted(const Candidates& candidates, uint64_t r, const Limits& limits, Pick& pick) {
  uint64_t sum = 0;
  for (const ReverseProxyData* server : candidates.Routed) {
    if (server->Capacity == 1) continue;  // backups take no share
    sum += server->Capacity;
    if (r < sum && server->Capacity > 1 && HasRoom(*server, limits) &&
        PingAllowsDraw(server->Health->Ping.load(std::memory_order_relaxed), limits)) {
      SetRouted(pick, *server);
      return true;
    }
  }
  for (const ReverseProxyRedirData* server : candidates.Redirects) {
    if (server->Capacity == 1) continue;
    sum += server->Capacity;
    if (r < sum && server->Capacity > 1 &&
        PingAllowsDraw(server->Health->Ping.load(std::memory_order_relaxed), limits)) {
      SetRedirect(pick, *server);
      return true;
    }
  }
  return false;
}

// Without backups: any candidate of capacity above 1 with room, ping
// ignored. With backups: only capacity 1. The lowest ping wins; ties keep
// the earlier one; a measured ping beats 4096 (no reply), which beats 4097.
bool FallbackPass(const Candidates& candidates, bool backup, const Limits& limits, Pick& pick) {
  auto fits = [backup](uint32_t capacity) { return backup ? capacity == 1 : capacity > 1; };
  const ReverseProxyData* bestRouted = nullptr;
  uint32_t bestPing = 0;
  for (const ReverseProxyData* server : candidates.Routed) {
    if (!fits(server->Capacity) || !HasRoom(*server, limits)) continue;
    uint32_t ping = server->Health->Ping.load(std::memory_order_relaxed);
    if (bestRouted == nullptr || ping < bestPing) {
      bestRouted = server;
      bestPing = ping;
    }
  }
  if (bestRouted != nullptr) {
    SetRouted(pick, *bestRouted);
    return true;
  }
  const ReverseProxyRedirData* bestRedirect = nullptr;
  for (const ReverseProxyRedirData* server : candidates.Redirects) {
    if (!fits(server->Capacity)) continue;
    uint32_t ping = server->Health->Ping.load(std::memory_order_relaxed);
    if (bestRedirect == nullptr || ping < bestPing) {
      bestRedirect = server;
      bestPing = ping;
    }
  }
  if (bestRedirect != nullptr) {
    SetRedirect(pick, *bestRedirect);
    return true;
  }
  return false;
}

// Every candidate is out (or full): rather than no server at all, the one
// whose last failure is the oldest is tried, a server that recovered
// comes back with its first answer. Full servers stay out.
bool OldestFailurePass(const Candidates& candidates, Pick& pick) {
  const ReverseProxyData* oldest = nullptr;
  uint64_t oldestMs = 0;
  for (const ReverseProxyData* server : candidates.Routed) {
    if (server->Capacity == 0 ||
        server->Health->CurrentConnections.load(std::memory_order_relaxed) >= server->MaxConnections)
      continue;
    const uint64_t failedMs = server->Health->LastFailureMs.load(std::memory_order_relaxed);
    if (oldest == nullptr || failedMs < oldestMs) {
      oldest = server;
      oldestMs = failedMs;
    }
  }
  if (oldest == nullptr) return false;
  SetRouted(pick, *oldest);
  return true;
}

bool ChooseFromCandidates(const Candidates& candidates, const ReverseProxyServerPool::RandomSource& random,
                          const Limits& limits, Pick& pick) {
  uint64_t r = 0;
  if (candidates.Total > 0) r = random(candidates.Total) % candidates.Total;
  return DrawWeighted(candidates, r, limits, pick) || FallbackPass(candidates, false, limits, pick) ||
         FallbackPass(candidates, true, limits, pick) || OldestFailurePass(candidates, pick);
}

void ClearForFreshChoice(BackEndChoice& choice) {
  choice.Scheme = "http";
  choice.Host.clear();
  choice.Port.clear();
  choice.Path.clear();
}

std::mt19937_64 SeededGenerator() {
  std::array<uint32_t, 8> seed{};
  if (getrandom(seed.data(), sizeof(seed), 0) != static_cast<ssize_t>(sizeof(seed))) {
    std::random_device device;
    for (uint32_t& word : seed) word = device();
  }
  std::seed_seq sequence(seed.begin(), seed.end());
  return std::mt19937_64(sequence);
}

bool SameRouted(const ReverseProxyData& server, const ServerLine& line) {
  return line.Tls == server.Tls() && server.Host == line.Host && server.Port == line.Port &&
         server.Path == line.Path && server.MaxConnections == line.MaxConnections &&
         server.Capacity == line.Capacity;
}

bool SameRedirect(const ReverseProxyRedirData& server, const RedirectServerLine& line) {
  return server.SSL == line.Ssl && server.Permanent == line.Permanent && server.Relative == line.Relative &&
         server.Host == line.Host && server.Port == line.Port && server.Path == line.Path &&
         server.Capacity == line.Capacity;
}

// What one administration edit of a list did.
template <class Record>
struct ListEdit {
  std::shared_ptr<const Record> Removed, Added;  // null: none
  std::optional<std::string> OldKey;  // the removed record's key, built without lower-casing
  // The added record's key: the rules hold keys as the records do, in lower
  // case, so a renamed entry keeps naming the server.
  std::optional<std::string> NewKey() const {
    return Added != nullptr ? std::optional<std::string>(Added->Key) : std::nullopt;
  }
};

// One administration edit of a list: the first record from the end that no
// line names any more is removed, then the first line that names no record
// is added (`build` makes its record from the line and the removed record).
template <class Record, class Line, class Same, class Build, class OldKey>
ListEdit<Record> ApplyListEdit(std::vector<std::shared_ptr<const Record>>& list, const std::vector<Line>& lines,
                               Same same, Build build, OldKey oldKeyOf) {
  ListEdit<Record> edit;
  for (size_t i = list.size(); i-- > 0;) {
    const Record& record = *list[i];
    bool named = std::any_of(lines.rbegin(), lines.rend(), [&](const Line& line) { return same(record, line); });
    if (!named) {
      edit.OldKey = oldKeyOf(record);
      edit.Removed = std::move(list[i]);
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  for (const Line& line : lines) {
    bool known = std::any_of(list.begin(), list.end(), [&](const auto& record) { return same(*record, line); });
    if (!known) {
      edit.Added = build(line, edit.Removed.get());
      list.push_back(edit.Added);
      break;
    }
  }
  return edit;
}

}  // namespace

uint64_t ReverseProxyServerPool::DefaultRandom(uint64_t total) {
  thread_local std::mt19937_64 generator = SeededGenerator();
  return std::uniform_int_distribution<uint64_t>(0, total - 1)(generator);
}

ReverseProxyServerPool::ReverseProxyServerPool() : ReverseProxyServerPool(&ReverseProxyServerPool::DefaultRandom) {}

ReverseProxyServerPool::ReverseProxyServerPool(RandomSource random)
    : random_(std::move(random)), snapshot_(std::make_shared<const ServerSnapshot>()) {}

void ReverseProxyServerPool::PublishLocked() {
  auto snapshot = std::make_shared<ServerSnapshot>();
  snapshot->Servers = serverList_;
  snapshot->RedirectServers = redirectServerList_;
  // emplace keeps the first record of a key, as a search in list order would.
  for (const auto& server : snapshot->Servers) snapshot->ServerByKey.emplace(server->Key, server.get());
  for (const auto& server : snapshot->RedirectServers) snapshot->RedirectByKey.emplace(server->Key, server.get());
  snapshot_.Publish(std::move(snapshot));
}

// --- Lists and storage ---------------------------------------------------

void ReverseProxyServerPool::LoadServerLists(TMemIniFile& ini) {
  std::lock_guard lock(serverListLock_);
  try {
    std::vector<std::string> lines = FromCommaText(ini.ReadString(kServerSection, kServersKey, ""));
    std::vector<std::string> settings = FromCommaText(ini.ReadString(kServerSection, kSettingsKey, ""));
    for (size_t i = 0; i < lines.size(); ++i) {
      HTTPClientConnectionOptions options;
      if (i < settings.size()) ParseConnectionOptions(options, settings[i]);
      serverList_.push_back(MakeReverseProxyData(ParseServerLine(lines[i]), std::move(options)));
    }
  } catch (const std::exception&) {
    // What was read so far stays; the rest of the load goes on.
  }
  try {
    for (const std::string& line : FromCommaText(ini.ReadString(kServerSection, kRedirectServersKey, ""))) {
      redirectServerList_.push_back(MakeReverseProxyRedirData(ParseRedirectServerLine(line)));
    }
  } catch (const std::exception&) {
  }
  PublishLocked();
}

void ReverseProxyServerPool::SaveServerLists(TMemIniFile& ini) {
  std::lock_guard lock(serverListLock_);
  try {
    std::vector<std::string> lines, settings;
    for (const auto& server : serverList_) {
      lines.push_back(server->SavedLine());
      settings.push_back(ConnectionOptionsText(*server->Options));
    }
    // The two keys pair up by position: when the second is refused (a line
    // too long for the file), the first goes back to what it was, so a
    // server never loads with another server's options.
    const std::string oldServers = ini.ReadString(kServerSection, kServersKey, "");
    ini.WriteString(kServerSection, kServersKey, ToCommaText(lines));
    try {
      ini.WriteString(kServerSection, kSettingsKey, ToCommaText(settings));
    } catch (const std::exception&) {
      ini.WriteString(kServerSection, kServersKey, oldServers);
      throw;
    }
    SaveIniFile(ini);
  } catch (const std::exception&) {
  }
  try {
    std::vector<std::string> lines;
    for (const auto& server : redirectServerList_) lines.push_back(server->Line());
    ini.WriteString(kServerSection, kRedirectServersKey, ToCommaText(lines));
    SaveIniFile(ini);
  } catch (const std::exception&) {
  }
}

std::string ReverseProxyServerPool::GetServersData() const {
  std::lock_guard lock(serverListLock_);
  std::vector<std::string> lines;
  for (const auto& server : serverList_) lines.push_back(server->AdminText());
  return ToCommaText(lines);
}

std::string ReverseProxyServerPool::GetRedirectServersData() const {
  std::lock_guard lock(serverListLock_);
  std::vector<std::string> lines;
  for (const auto& server : redirectServerList_) lines.push_back(server->Line());
  return ToCommaText(lines);
}

void ReverseProxyServerPool::SetServersData(std::string_view text, const RuleUpdater& updater) {
  std::vector<ServerLine> lines;
  for (const std::string& line : FromCommaText(text)) lines.push_back(ParseServerLine(line));

  std::lock_guard lock(serverListLock_);
  const ListEdit<ReverseProxyData> edit = ApplyListEdit(
      serverList_, lines, SameRouted,
      [](const ServerLine& line, const ReverseProxyData* removed) {
        HTTPClientConnectionOptions options;
        options.UseSsl = line.Tls;
        return MakeReverseProxyData(line, std::move(options), removed);
      },
      [](const ReverseProxyData& server) {
        return MakeServerKey(server.Tls() ? "ssl://" : "http://", server.Host, server.Port, server.Path, false);
      });
  if (edit.Removed == nullptr && edit.Added == nullptr) return;
  PublishLocked();
  if (edit.Removed == nullptr) return;
  if (updater) updater(false, *edit.OldKey, edit.NewKey());
  FollowServerEdit(*edit.Removed, edit.Added.get());
}

void ReverseProxyServerPool::SetRedirectServersData(std::string_view text, const RuleUpdater& updater) {
  std::vector<RedirectServerLine> lines;
  for (const std::string& line : FromCommaText(text)) lines.push_back(ParseRedirectServerLine(line));

  std::lock_guard lock(serverListLock_);
  const ListEdit<ReverseProxyRedirData> edit = ApplyListEdit(
      redirectServerList_, lines, SameRedirect,
      [](const RedirectServerLine& line, const ReverseProxyRedirData*) { return MakeReverseProxyRedirData(line); },
      [](const ReverseProxyRedirData& server) {
        return MakeServerKey(server.SSL ? "rdssl://" : "rdhttp://", server.Host, server.Port, server.Path, false);
      });
  if (edit.Removed == nullptr && edit.Added == nullptr) return;
  PublishLocked();
  if (edit.Removed != nullptr && updater) updater(true, *edit.OldKey, edit.NewKey());
}

namespace {

// The routed record that an administration URL names: TLS class by scheme
// ("http" is the only plain one), host, port and path exactly.
template <class List>
auto FindByUrl(List& list, std::string_view url) -> decltype(list.begin()) {
  std::string scheme, user, password, host, port, path;
  ParseURL(url, scheme, user, password, host, port, path);
  bool wantTls = !SameText(scheme, "http");
  return std::find_if(list.begin(), list.end(), [&](const auto& server) {
    return server->Tls() == wantTls && server->Host == host && server->Port == port && server->Path == path;
  });
}

}  // namespace

std::string ReverseProxyServerPool::GetServerSettings(std::string_view url) const {
  std::lock_guard lock(serverListLock_);
  auto found = FindByUrl(serverList_, url);
  return found == serverList_.end() ? std::string() : ConnectionOptionsText(*(*found)->Options);
}

void ReverseProxyServerPool::SetServerSettings(std::string_view url, std::string_view optionsText) {
  HTTPClientConnectionOptions options;
  ParseConnectionOptions(options, optionsText);
  std::lock_guard lock(serverListLock_);
  auto found = FindByUrl(serverList_, url);
  if (found == serverList_.end()) return;
  *found = WithOptions(**found, std::move(options));
  PublishLocked();
}

// --- Choice ----------------------------------------------------------------

namespace {

// The entry a client-named choice takes among the rule's candidates: the
// first that is `wanted` and `taken` and whose own record serves it; where
// none is, the first `taken` one that serves a `wanted` one in the looser
// sense. Only the rule's own entries are looked at, so the request never
// goes with the options of an entry outside its rule for the same host.
template <class Record, class Wanted, class Taken>
const Record* ClientNamedEntry(const std::vector<const Record*>& candidates, bool slashed, Wanted wanted,
                               Taken taken) {
  for (const Record* candidate : candidates) {
    if (wanted(*candidate) && taken(*candidate) && MatchesCandidate(*candidate, *candidate, slashed)) {
      return candidate;
    }
  }
  for (const Record* candidate : candidates) {
    if (!wanted(*candidate)) continue;
    for (const Record* entry : candidates) {
      if (taken(*entry) && MatchesCandidate(*entry, *candidate, slashed)) return entry;
    }
  }
  return nullptr;
}

// The choice names the entry as its record holds it, letter case and all
// (a draw names it by its key), with the entry's own options (none for a
// redirect server).
void SetEntry(Pick& pick, const ReverseProxyData& server) {
  BackEndChoice& choice = pick.Choice;
  choice.Scheme = server.Tls() ? "ssl" : "http";
  choice.Host = server.Host;
  choice.Port = server.Port;
  choice.Path = server.Path;
  choice.Options = server.Options;
  pick.Routed = &server;
}

void SetEntry(Pick& pick, const ReverseProxyRedirData& server) {
  BackEndChoice& choice = pick.Choice;
  choice.Scheme = server.SSL ? "rdssl" : "rdhttp";
  choice.Host = server.Host;
  choice.Port = server.Port;
  choice.Path = server.Path;
  SetRedirectFlags(choice, server);
  pick.Routed = nullptr;
}

// Routed entries first, then redirect ones.
template <class Wanted, class Taken>
bool ChooseClientNamed(const Candidates& candidates, bool slashed, Wanted wanted, Taken taken, Pick& pick) {
  if (const ReverseProxyData* server = ClientNamedEntry(candidates.Routed, slashed, wanted, taken)) {
    SetEntry(pick, *server);
    return true;
  }
  if (const ReverseProxyRedirData* server = ClientNamedEntry(candidates.Redirects, slashed, wanted, taken)) {
    SetEntry(pick, *server);
    return true;
  }
  return false;
}

bool ChooseByIdIn(const Candidates& candidates, std::string_view id,
                  const ReverseProxyServerPool::RandomSource& random, const Limits& limits, Pick& pick) {
  auto any = [](const auto&) { return true; };
  auto hasId = [id, &limits](const auto& server) { return server.Id == id && Usable(server, limits); };
  if (ChooseClientNamed(candidates, false, any, hasId, pick)) return true;
  ClearForFreshChoice(pick.Choice);
  return ChooseFromCandidates(candidates, random, limits, pick);
}

// The server a client named, as its choice came.
struct NamedServer {
  std::string Host, Port, Path;
};

bool KeepCurrentIn(const Candidates& candidates, const NamedServer& current, bool noFallback,
                   const ReverseProxyServerPool::RandomSource& random, const Limits& limits, Pick& pick) {
  auto isCurrent = [&current](const auto& candidate) {
    const ServerKey& key = candidate.KeyParts;
    return SameText(current.Host, key.Host) && SameText(current.Port, key.Port) &&
           IsSlashedPath(current.Path, key.Path);
  };
  auto usable = [&limits](const auto& server) { return Usable(server, limits); };
  if (ChooseClientNamed(candidates, true, isCurrent, usable, pick)) return true;
  ClearForFreshChoice(pick.Choice);
  if (noFallback) return false;
  return ChooseFromCandidates(candidates, random, limits, pick);
}

}  // namespace

template <class Pass>
bool ReverseProxyServerPool::ChooseHolding(ServerSlot* slot, BackEndChoice& choice, Pass pass) {
  constexpr int kPasses = 4;
  for (int i = 0; i < kPasses; ++i) {
    Pick pick{choice};
    if (!pass(pick)) return false;
    if (slot == nullptr || pick.Routed == nullptr) return true;
    if (HoldIfRoom(*slot, pick.Routed->Health, pick.Routed->MaxConnections)) return true;
  }
  ClearForFreshChoice(choice);
  return false;
}

bool ReverseProxyServerPool::NameHeldServer(const ServerSlot& slot, BackEndChoice& choice) const {
  return snapshot_.Visit([&](const ServerSnapshot& snapshot) {
    for (const auto& server : snapshot.Servers) {
      if (server->Health != slot.held_) continue;
      Pick pick{choice};
      SetRouted(pick, *server);
      return true;
    }
    return false;
  });
}

bool ReverseProxyServerPool::ChooseBackEnd(const BackEndTargets& targets, const std::vector<std::string>& tried,
                                           BackEndChoice& choice, ServerSlot* slot) {
  const Limits limits = GetFailoverSettings();
  return snapshot_.Visit([&](const ServerSnapshot& snapshot) {
    const Candidates& candidates = Gather(snapshot, targets, tried);
    const Limits applied = LimitsFor(candidates, limits);
    if (ChooseHolding(slot, choice,
                      [&](Pick& pick) { return ChooseFromCandidates(candidates, random_, applied, pick); }))
      return true;
    if (slot != nullptr) WantCandidates(*slot, candidates.Routed, nullptr);
    return false;
  });
}

bool ReverseProxyServerPool::ChooseBackEndById(const BackEndTargets& targets, const std::vector<std::string>& tried,
                                               std::string_view id, BackEndChoice& choice, ServerSlot* slot) {
  Limits limits = GetFailoverSettings();
  return snapshot_.Visit([&](const ServerSnapshot& snapshot) {
    const Candidates& candidates = Gather(snapshot, targets, tried);
    const Limits applied = LimitsFor(candidates, limits);
    if (ChooseHolding(slot, choice,
                      [&](Pick& pick) { return ChooseByIdIn(candidates, id, random_, applied, pick); }))
      return true;
    if (slot != nullptr) WantCandidates(*slot, candidates.Routed, nullptr);
    return false;
  });
}

bool ReverseProxyServerPool::ChooseBackEndKeepingCurrent(const BackEndTargets& targets,
                                                         const std::vector<std::string>& tried, bool noFallback,
                                                         BackEndChoice& choice, ServerSlot* slot) {
  Limits limits = GetFailoverSettings();
  // What is kept: the choice's server as it came, since every pass rewrites
  // the choice (to the entry it takes, or cleared). It lives on in the
  // thread, so that its memory serves the next request.
  thread_local NamedServer current;
  current.Host.assign(choice.Host);
  current.Port.assign(choice.Port);
  current.Path.assign(choice.Path);
  return snapshot_.Visit([&](const ServerSnapshot& snapshot) {
    const Candidates& candidates = Gather(snapshot, targets, tried);
    const Limits applied = LimitsFor(candidates, limits);
    if (ChooseHolding(slot, choice, [&](Pick& pick) {
          return KeepCurrentIn(candidates, current, noFallback, random_, applied, pick);
        }))
      return true;
    if (slot == nullptr) return false;
    if (!noFallback) {
      WantCandidates(*slot, candidates.Routed, nullptr);
      return false;
    }
    // Without a fallback only the kept server is waited for, and only when
    // its failures did not take it out.
    std::vector<const ReverseProxyData*> kept;
    for (const ReverseProxyData* server : candidates.Routed) {
      const ServerKey& key = server->KeyParts;
      if (SameText(key.Host, current.Host) && SameText(key.Port, current.Port)) kept.push_back(server);
    }
    WantCandidates(*slot, kept, &applied);
    return false;
  });
}

// --- Health ----------------------------------------------------------------

void ReverseProxyServerPool::AddServerFailure(std::string_view host, std::string_view port) {
  const uint64_t now = std::max<uint64_t>(NowMonotonicMs(), 1);
  snapshot_.Visit([&](const ServerSnapshot& snapshot) {
    for (const auto& server : snapshot.Servers) {
      if (server->Host == host && server->Port == port) {
        server->Health->Failures.fetch_add(1, std::memory_order_relaxed);
        server->Health->LastFailureMs.store(now, std::memory_order_relaxed);
      }
    }
  });
}

void ReverseProxyServerPool::ClearServerFailures(std::string_view host, std::string_view port) {
  snapshot_.Visit([&](const ServerSnapshot& snapshot) {
    for (const auto& server : snapshot.Servers) {
      // Read first: most answers come from servers that never failed, and
      // a write would take the counter's line from every other thread.
      if (server->Host == host && server->Port == port &&
          server->Health->Failures.load(std::memory_order_relaxed) != 0) {
        server->Health->Failures.store(0, std::memory_order_relaxed);
      }
    }
  });
}

void ReverseProxyServerPool::ResetServerFailures() {
  snapshot_.Visit([](const ServerSnapshot& snapshot) {
    for (const auto& server : snapshot.Servers) server->Health->Failures.store(0, std::memory_order_relaxed);
  });
}

bool ReverseProxyServerPool::ResetServerFailuresOnTick(uint64_t counterMs) {
  uint64_t periodMs = uint64_t{GetFailureExpirePeriod()} * 1000;
  if (periodMs == 0 || counterMs == 0 || counterMs % periodMs != 0) return false;
  ResetServerFailures();
  return true;
}

void ReverseProxyServerPool::StorePing(std::string_view host, uint32_t milliseconds) {
  snapshot_.Visit([&](const ServerSnapshot& snapshot) {
    for (const auto& server : snapshot.Servers) {
      if (SameText(server->Host, host)) server->Health->Ping.store(milliseconds, std::memory_order_relaxed);
    }
    for (const auto& server : snapshot.RedirectServers) {
      if (SameText(server->Host, host)) server->Health->Ping.store(milliseconds, std::memory_order_relaxed);
    }
  });
}

// --- Failover settings -------------------------------------------------------

FailoverSettings ReverseProxyServerPool::GetFailoverSettings() const {
  return FailoverSettings{maxFailureLimit_.load(std::memory_order_relaxed),
                          failureExpirePeriod_.load(std::memory_order_relaxed),
                          preferredServerPingLimit_.load(std::memory_order_relaxed)};
}

void ReverseProxyServerPool::SetFailoverSettings(const FailoverSettings& settings) {
  maxFailureLimit_.store(settings.MaxFailureLimit, std::memory_order_relaxed);
  failureExpirePeriod_.store(settings.FailureExpirePeriod, std::memory_order_relaxed);
  preferredServerPingLimit_.store(settings.PreferredServerPingLimit, std::memory_order_relaxed);
}

uint32_t ReverseProxyServerPool::GetFailureExpirePeriod() const {
  return failureExpirePeriod_.load(std::memory_order_relaxed);
}

void ReverseProxyServerPool::LoadFailoverSettings(const TMemIniFile& ini, std::string_view section) {
  try {
    FailoverSettings settings;
    ReadIniSettings<FailoverSettings>(ini, section, kFailoverFields, settings);
    SetFailoverSettings(settings);
  } catch (const std::exception&) {
  }
}

void ReverseProxyServerPool::SaveFailoverSettings(TMemIniFile& ini, std::string_view section) {
  const FailoverSettings settings = GetFailoverSettings();
  try {
    WriteIniSettings<FailoverSettings>(ini, section, kFailoverFields, settings);
    SaveIniFile(ini);
  } catch (const std::exception&) {
  }
}

}  // namespace ky
