#include "engine/admin/ProxyAdminBranches.h"

#include <memory>
#include <utility>

#include "common/DelimitedText.h"
#include "common/RecordTexts.h"
#include "common/StringList.h"
#include "common/TextRoutines.h"
#include "common/TimeRoutines.h"
#include "engine/admin/AdminFields.h"
#include "engine/log/AccessLog.h"
#include "engine/filters/ClientFilters.h"
#include "engine/http/LocalAnswerPages.h"
#include "engine/pipeline/ProxySettingGroups.h"
#include "engine/auth/ProxyUsers.h"

namespace ky {

namespace {

template <class Member>
const IniSetting<AccessLogSettings>& LogRow(Member AccessLogSettings::*member) {
  return SettingOf(kAccessLogFields, member);
}

}  // namespace

// ---- users ----

void ExportUserData(const ProxyUserGroup& users, ZtData& answer) { answer.SetValue(zt::userDataList, users.Export()); }

void RequireStorableUser(std::string_view name, std::string_view password) {
  if (!IsAcceptableUserName(name)) throw AdminValueRefused("user name");
  // The file keeps "name*password" with the password complemented.
  RequireStorable(name);
  RequireStorable(password);
  RequireStorable(ScrambleText(password));
}

void AnswerUserNames(const ProxyUserGroup* users, ZtData& answer) {
  answer.SetValue(zt::authUsernameList, users != nullptr ? users->Names() : std::string());
}

namespace {

// The user named by authUsername with authUserPassword, checked.
std::pair<std::string, std::string> UserField(const ZtData& request) {
  std::string name = request.GetValue(zt::authUsername);
  std::string password = request.GetValue(zt::authUserPassword);
  RequireStorableUser(name, password);
  return {std::move(name), std::move(password)};
}

}  // namespace

void AddUser(ProxyUserGroup& users, const ZtData& request, ZtData& answer) {
  const auto [name, password] = UserField(request);
  AnswerChanged(users.Add(name, password), answer);
}

void RemoveUser(ProxyUserGroup& users, const ZtData& request, ZtData& answer) {
  AnswerChanged(users.Remove(request.GetValue(zt::authUsername)), answer);
}

void SetUserPassword(ProxyUserGroup& users, const ZtData& request, ZtData& answer) {
  const auto [name, password] = UserField(request);
  AnswerChanged(users.SetPassword(name, password), answer);
}

void ImportUserData(ProxyUserGroup* users, const ZtData& request, ZtData& answer) {
  ProxyUserList imported;
  std::string message;
  if (!ImportProxyUsers(request.GetValue(zt::userDataList), imported, message)) {
    throw AdminValueRefused("user name", message);
  }
  if (users == nullptr) throw AdminCommandFailure("no such rule");
  for (const ProxyUser& user : imported) RequireStorableUser(user.Name, user.Password);
  users->SetStored(StoredProxyUsers(imported));
  answer.SetValue(zt::result, zt::kTrue);
}

// ---- client filter lists ----

FilterListValues FilterListField(FilterListKind kind, const ZtData& request) {
  FilterListValues values;
  values.mode = static_cast<int32_t>(NumberField(request, zt::filterMode, 0, INT32_MIN, INT32_MAX));
  const std::string text = StorableField(request, zt::filterData);
  if (kind == FilterListKind::IP) {
    // Entries that are no address pattern are left out (the list drops
    // them, and repeats); a text with items and none valid is refused
    // rather than leaving an empty list in force. Checked on the text
    // before a list is made, so that a refused list of hundreds of
    // thousands of entries costs one pass without copies.
    bool items = false, valid = false;
    VisitCommaText(text, [&](std::string_view entry) {
      items = true;
      valid = valid || IsValidIPListEntry(entry);
    });
    if (items && !valid) throw AdminValueRefused("address pattern");
  } else if (kind == FilterListKind::Domain) {
    // A mask that names no host ("a..test", or letters with no ASCII form)
    // refuses the list: in force it would match nothing, which the
    // administrator did not ask for. Empty items are left out by the list.
    VisitCommaText(text, [](std::string_view entry) {
      if (!entry.empty() && !IsValidDomainListEntry(entry)) throw AdminValueRefused("domain mask names no host");
    });
  }
  // The items of a text without CR, LF or NUL hold none either.
  values.entries = FromCommaText(text);
  return values;
}

void SetFilterList(ClientFilters& filters, FilterListKind kind, const ZtData& request, ZtData& answer) {
  const auto [mode32, entries] = FilterListField(kind, request);
  switch (kind) {
    case FilterListKind::IP:
      filters.SetIPFilter(mode32, entries);
      break;
    case FilterListKind::Country:
      filters.SetCountryFilter(mode32, entries);
      break;
    case FilterListKind::Domain:
      // Empty and repeated masks are left out by the list itself; the
      // others were checked above.
      filters.SetDomainFilter(mode32, entries);
      break;
  }
  answer.SetValue(zt::result, zt::kTrue);
}

void GetFilterList(const ClientFilters& filters, FilterListKind kind, ZtData& answer) {
  const ClientFilterLists lists = filters.GetLists();
  int32_t mode = 0;
  const std::vector<std::string>* entries = nullptr;
  switch (kind) {
    case FilterListKind::IP:
      mode = lists.IPListMode;
      entries = &lists.IPList;
      break;
    case FilterListKind::Country:
      mode = lists.CountryListMode;
      entries = &lists.CountryList;
      break;
    case FilterListKind::Domain:
      mode = lists.DomainListMode;
      entries = &lists.DomainList;
      break;
  }
  answer.SetValue(zt::filterMode, IntToStr(mode));
  answer.SetValue(zt::filterData, ToCommaText(*entries));
}

// ---- access log ----

void SetLogSettings(AccessLog& log, bool listenerRuns, const ZtData& request, ZtData& answer) {
  const bool fileLogs = TextToBool(request.GetValue(zt::fileLogsEnabled));
  const bool screenLogs = TextToBool(request.GetValue(zt::screenLogsEnabled));
  const auto mode = static_cast<int32_t>(SettingField(request, LogRow(&AccessLogSettings::HTTPLogMode)));
  // Either rotation number that is no number sets both to 0.
  const std::optional<int64_t> days = NumberText(request.GetValue(zt::logRotationDay));
  const std::optional<int64_t> hours = NumberText(request.GetValue(zt::logRotationHour));
  int64_t rotationDay = 0, rotationHour = 0;
  if (days && hours) {
    rotationDay = SettingField(request, LogRow(&AccessLogSettings::LogFileRotationDay));
    rotationHour = SettingField(request, LogRow(&AccessLogSettings::LogFileRotationHour));
  }
  const std::string file = StorableField(request, zt::logFile);

  // One step: a request's line goes by the settings before the command or
  // by those after it, into the file they name; the W3C header, when it is
  // written, comes before any line under the new settings.
  const bool writeHeader = mode == 2 && listenerRuns;
  log.UpdateSettings([&](AccessLogSettings& settings) {
    settings.HTTPLogMode = mode;
    settings.LogFileRotationDay = static_cast<int32_t>(rotationDay);
    settings.LogFileRotationHour = static_cast<int32_t>(rotationHour);
    if (mode == 1 || mode == 2) {
      (mode == 1 ? settings.HTTPLogFile : settings.HTTPLogFileELFF) = file;
      settings.ScreenLoggingEnabled = screenLogs;
      settings.FileLoggingEnabled = fileLogs;
    }
  }, writeHeader);
  answer.SetValue(zt::result, zt::kTrue);
}

void GetLogSettings(const AccessLog& log, ZtData& answer) {
  const std::shared_ptr<const AccessLogSettings> current = log.Settings();
  const AccessLogSettings& settings = *current;
  answer.SetValue(zt::logRotationHour, IntToStr(settings.LogFileRotationHour));
  answer.SetValue(zt::logRotationDay, IntToStr(settings.LogFileRotationDay));
  answer.SetValue(zt::logFormat, IntToStr(settings.HTTPLogMode));
  answer.SetValue(zt::logFile, settings.HTTPLogMode == 1   ? settings.HTTPLogFile
                               : settings.HTTPLogMode == 2 ? settings.HTTPLogFileELFF
                                                           : std::string());
  answer.SetValue(zt::fileLogsEnabled, BoolText(settings.FileLoggingEnabled));
  answer.SetValue(zt::screenLogsEnabled, BoolText(settings.ScreenLoggingEnabled));
}

void GetLogFileLocation(const AccessLog* log, const ZtData& request, ZtData& answer) {
  if (log == nullptr) return;
  const bool engineFormat = SameText(request.GetValue(zt::logFormat), "true");
  const std::shared_ptr<const AccessLogSettings> settings = log->Settings();
  answer.SetValue(zt::logFile, engineFormat ? settings->HTTPLogFile : settings->HTTPLogFileELFF);
}

void GetLogText(const AccessLog& log, const ZtData& request, ZtData& answer) {
  const ScreenLogRead read = log.GetLogText(LastReadTimeField(request));
  answer.SetValue(zt::logLines, read.Text);
  answer.SetValue(zt::lastReadTime, IntToStr(read.LastStamp));
}

void ClearScreenLog(AccessLog* log, ZtData& answer) {
  if (log != nullptr) log->ClearScreenLog();
  answer.SetValue(zt::result, zt::kTrue);
}

void SetLogFields(AccessLog* log, const ZtData& request, ZtData& answer) {
  if (log != nullptr) log->SetLogFields(request.GetValue(zt::logFieldsString));
  answer.SetValue(zt::result, zt::kTrue);
}

void GetLogFields(const AccessLog* log, ZtData& answer) {
  if (log != nullptr) answer.SetValue(zt::logFieldsString, log->GetLogFields());
}

// ---- statistics ----

int64_t LastReadTimeField(const ZtData& request) {
  const std::optional<int64_t> stamp = NumberText(request.GetValue(zt::lastReadTime));
  if (!stamp) throw AdminCommandFailure("lastReadTime is no number");
  return *stamp;
}

// ---- compression ----

void SetCompressionTypes(ProxySettingGroups& groups, const ZtData& request, ZtData& answer,
                         int64_t defaultMaxKilobytes) {
  const std::vector<std::string> types = FromCommaText(request.GetValue(zt::compressionExtensions));
  const std::vector<std::string> levels = FromCommaText(request.GetValue(zt::compressionLevels));
  CompressionSettings table;
  table.JoinTypes(types, levels);
  for (const std::string& line : table.Types) RequireStorable(line);
  const SettingRange sizes = kCompressionSizeRange;
  const int64_t minSize = NumberField(request, zt::compressionMinSize, 1, sizes.Min, sizes.Max);
  const int64_t maxSize = NumberField(request, zt::compressionMaxSize, defaultMaxKilobytes, sizes.Min, sizes.Max);
  groups.Compression().Update([&](CompressionSettings& settings) {
    settings.Types = std::move(table.Types);
    settings.MinSize = minSize * 1024;
    settings.MaxSize = maxSize * 1024;
  });
  answer.SetValue(zt::result, zt::kTrue);
}

void GetCompressionTypes(const ProxySettingGroups& groups, ZtData& answer) {
  const std::shared_ptr<const CompressionSettings> settings = groups.Compression().Get();
  std::vector<std::string> types, levels;
  settings->SplitTypes(types, levels);
  answer.SetValue(zt::compressionExtensions, ToCommaText(types));
  answer.SetValue(zt::compressionLevels, ToCommaText(levels));
  answer.SetValue(zt::compressionMinSize, IntToStr(settings->MinSize / 1024));
  answer.SetValue(zt::compressionMaxSize, IntToStr(settings->MaxSize / 1024));
}

// ---- error pages ----

ErrorPageSettings ErrorPagesField(const ZtData& request, std::span<const IniSetting<ErrorPageSettings>> table) {
  ErrorPageSettings pages;
  for (const IniSetting<ErrorPageSettings>& row : table) {
    if (row.adminField.empty()) continue;
    std::string& page = pages.*std::get<std::string ErrorPageSettings::*>(row.field);
    page = StorableField(request, row.adminField);
    // The page goes to anonymous clients: a file of the kernel's (a
    // process's environment), a device, a file others may not read or one
    // of the engine's own (its keys, its settings) never becomes one. A
    // file still to be made is taken: until it is, the built-in page goes.
    if (!IsSettablePagePath(page)) throw AdminValueRefused(std::string(row.key) + " is no page file");
  }
  return pages;
}

void AnswerErrorPages(const ErrorPageSettings& pages, std::span<const IniSetting<ErrorPageSettings>> table,
                      ZtData& answer) {
  for (const IniSetting<ErrorPageSettings>& row : table) {
    if (!row.adminField.empty())
      answer.SetValue(row.adminField, pages.*std::get<std::string ErrorPageSettings::*>(row.field));
  }
}

}  // namespace ky
