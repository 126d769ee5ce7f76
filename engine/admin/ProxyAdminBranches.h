// Branch bodies that the commands of both proxies share, each written once
// and handed the object it acts on: a user list, a filter list, an access
// log, the compression and error-page groups. A site's command passes the
// URL rule's or the site's part, a content proxy's command the instance's.
//
// They read and check every field before they change anything
// (AdminFields.h); a missing rule or site is the caller's to answer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/SettingGroups.h"
#include "common/ZtTypes.h"

namespace ky {

class AccessLog;
class ClientFilters;
class ProxySettingGroups;
class ProxyUserGroup;

// ---- users ----
// userDataList: "name password" lines, each ended by CR LF.
void ExportUserData(const ProxyUserGroup& users, ZtData& answer);
// userDataList is checked line by line first: a refused name refuses the
// command (nothing changed or saved) with the line's number in its
// errorMessage. Then, with no user list (`users` null:
// the rule does not exist), the command fails; otherwise the list becomes
// exactly the imported users. A password the settings file could not hold
// is refused.
void ImportUserData(ProxyUserGroup* users, const ZtData& request, ZtData& answer);
// The checks of a user's name and password before it is added or changed.
void RequireStorableUser(std::string_view name, std::string_view password);
// authUsernameList: the names, empty without a user list.
void AnswerUserNames(const ProxyUserGroup* users, ZtData& answer);
// authUsername with authUserPassword, checked first. Adding a listed name
// (ignoring case), or removing or changing an unlisted one, finds nothing
// to change: "false", nothing saved.
void AddUser(ProxyUserGroup& users, const ZtData& request, ZtData& answer);
void RemoveUser(ProxyUserGroup& users, const ZtData& request, ZtData& answer);
void SetUserPassword(ProxyUserGroup& users, const ZtData& request, ZtData& answer);

// ---- client filter lists ----
enum class FilterListKind { IP, Country, Domain };
struct FilterListValues {
  int32_t mode = 0;
  std::vector<std::string> entries;
};
// filterMode and filterData read and checked as SetFilterList does.
FilterListValues FilterListField(FilterListKind kind, const ZtData& request);
// filterMode (default 0) and the filterData comma text; an address entry
// the list would not take, or a text the file cannot hold, refuses the
// command. Mode and list change together.
void SetFilterList(ClientFilters& filters, FilterListKind kind, const ZtData& request, ZtData& answer);
void GetFilterList(const ClientFilters& filters, FilterListKind kind, ZtData& answer);

// ---- access log ----
// fileLogsEnabled, screenLogsEnabled, logFormat (0 none, 1, 2), the two
// rotation numbers (both 0 when either is no number) and logFile, which
// becomes the file of the mode. In mode 2 the W3C header is written at
// once while `listenerRuns`.
void SetLogSettings(AccessLog& log, bool listenerRuns, const ZtData& request, ZtData& answer);
void GetLogSettings(const AccessLog& log, ZtData& answer);
// logFile: the engine-format file when logFormat is "true", else the W3C
// file; empty without a log.
void GetLogFileLocation(const AccessLog* log, const ZtData& request, ZtData& answer);
// The screen-log lines newer than lastReadTime (which must be a number),
// and the stamp of the last line returned.
void GetLogText(const AccessLog& log, const ZtData& request, ZtData& answer);
// result "true" also without a log.
void ClearScreenLog(AccessLog* log, ZtData& answer);
// The 22 W3C field switches; the header with the new field list goes into
// the W3C file at once. result "true" also without a log.
void SetLogFields(AccessLog* log, const ZtData& request, ZtData& answer);
void GetLogFields(const AccessLog* log, ZtData& answer);

// ---- statistics ----
// lastReadTime of a statistics or log read; text that is no whole number
// fails the command.
int64_t LastReadTimeField(const ZtData& request);

// ---- compression ----
// compressionExtensions and compressionLevels (parallel comma texts),
// compressionMinSize (default 1) and compressionMaxSize (default 200) in
// kB, within kCompressionSizeRange.
// A missing or non-numeric compressionMaxSize takes `defaultMaxKilobytes`.
void SetCompressionTypes(ProxySettingGroups& groups, const ZtData& request, ZtData& answer,
                         int64_t defaultMaxKilobytes);
void GetCompressionTypes(const ProxySettingGroups& groups, ZtData& answer);

// ---- error pages ----
// The page fields of the proxy's table (their administration fields); a
// page that names an existing file that is no page file is refused
// (IsSettablePagePath).
ErrorPageSettings ErrorPagesField(const ZtData& request, std::span<const IniSetting<ErrorPageSettings>> table);
void AnswerErrorPages(const ErrorPageSettings& pages, std::span<const IniSetting<ErrorPageSettings>> table,
                      ZtData& answer);

}  // namespace ky
