/*
 * Moves the settings that listeners have in common between an ini section, a ListenerSettings
 * struct and a server object. The read and write functions use the same keys, and the caller
 * passes the key of the client limit, which must be the same in both for the value to survive a
 * round trip. ApplyListenerSettings then copies address, port and limit into the server.
 */
#include "engine/core/ListenerOwnerBase.h"

#include "common/KyConstants.h"
#include "engine/core/HttpMTSrv.h"

namespace ky {

namespace {

int32_t ReadNumber(const TMemIniFile& ini, std::string_view section, std::string_view key, int32_t fallback) {
  // Parsed as 64 bits and then cut to 32, so a limit stored as 4294967295 reads back as -1 instead
  // of failing to parse. Absent or unparsable text gives the fallback.
  return static_cast<int32_t>(StrToInt64Def(ini.ReadString(section, key, ""), fallback));
}

}  // namespace

void ApplyListenerSettings(THttpMTServer& server, const ListenerSettings& settings, uint16_t port) {
  server.ListenBacklog = 200;
  server.SetAddr(settings.ListenAddress);
  server.SetPort(IntToStr(port));
  server.DefaultDoc.clear();
  // A negative limit counts as a large one.
  const uint32_t limit = static_cast<uint32_t>(settings.ClientLimit);
  // With -1 the unsigned value is 4294967295, which is capped to kMaxListenerClients; 0 passes
  // through unchanged.
  server.SetMaxClients(limit > static_cast<uint32_t>(kMaxListenerClients) ? kMaxListenerClients
                                                                         : static_cast<int32_t>(limit));
}

void ReadSharedListenerSettings(const TMemIniFile& ini, std::string_view section, std::string_view limitKey,
                                ListenerSettings& settings) {
  settings.ListenAddress = ini.ReadString(section, kUserSetHTTPServerIPKey, "0.0.0.0");
  settings.ClientLimit = ReadNumber(ini, section, limitKey, 1000);
  settings.AdminEmail = ini.ReadString(section, "AdminEmailAddress", "No webmaster email specified");
  settings.ClientsPerThread = ReadNumber(ini, section, "ClientsPerThread", 512);
  settings.MaxThreadsPooled = ReadNumber(ini, section, "MaxThreadsPooled", 64);
}

void WriteSharedListenerSettings(TMemIniFile& ini, std::string_view section, std::string_view limitKey,
                                 const ListenerSettings& settings, ListenerKeyValues portKeys,
                                 ListenerKeyValues switchKeys) {
  ini.WriteString(section, kUserSetHTTPServerIPKey, settings.ListenAddress);
  for (const auto& [key, value] : portKeys) ini.WriteString(section, key, value);
  // Written as unsigned, so -1 is stored as 4294967295; ReadNumber turns that back into -1.
  ini.WriteString(section, limitKey, IntToStr(static_cast<int64_t>(static_cast<uint32_t>(settings.ClientLimit))));
  for (const auto& [key, value] : switchKeys) ini.WriteString(section, key, value);
  ini.WriteString(section, "AdminEmailAddress", settings.AdminEmail);
  ini.WriteInteger(section, "ClientsPerThread", settings.ClientsPerThread);
  ini.WriteInteger(section, "MaxThreadsPooled", settings.MaxThreadsPooled);
}

}  // namespace ky
