/*
 * Turns one table of commands into message types and stores message values by field name.
 * ZtTypeList reads the table once for requests and once for answers, giving two separate lists of
 * ZtType. A ZtData looks up its type by command name and direction, then keeps one value per field
 * at the position the type gives that field. Lookups that fail do not throw: an unknown command
 * ends in the shared empty type, and an unknown field in a marker text or an ignored write. Type
 * references stay valid as long as the list that owns them.
 */
#include "common/ZtTypes.h"

#include "platform/SysUtils.h"

namespace ky {

namespace {

// One command as the table writes it. The names are views and own no text, so whatever they refer
// to must live as long as the table, which lasts until the program ends. An entry made from a
// temporary string would dangle.
struct CommandRow {
  std::string_view name;
  std::vector<std::string_view> request;
  std::vector<std::string_view> answer;
  // False means that no answer type is registered at all, which is different from an answer type
  // without fields. GET_CPROXY_USER_COUNT is the row that sets it, so looking up its answer gives
  // the empty type.
  bool hasAnswer = true;
};

// Every command with its request fields and its answer fields, in declared
// (wire) order. The one place the vocabulary is written down.
const std::vector<CommandRow>& CommandTable() {
  using namespace zt;
  // Built on the first call and then shared. The position of a name in its braces becomes the
  // field's index, so inserting or moving a name shifts the fields after it. A get command and its
  // set partner need not agree: logRotationHour is index 0 in the answer of
  // GET_RPROXY_LOG_SETTINGS but index 6 in the request of SET_RPROXY_LOG_SETTINGS. Carry values
  // from one to the other by field name, not by index.
  static const std::vector<CommandRow> table = {
      {INITIALIZE, {}, {rproxyServerNameList, cproxyServerNameList, engineVersion, adminServerIP,
       adminServerPort, adminServerSecurePort, IPStatusString}},
      {CHECK_CONNECTION, {}, {result}},
      {GET_DYNAMIC_DNS_STATUS, {dynamicDNSDomainName, lastReadTime}, {dynDNSStatus, lastReadTime}},
      {CHANGE_ADMIN_SETTINGS, {ip, listeningPort, secureServerPort}, {result}},
      {CHANGE_ADMIN_PASSWORD, {adminPassword}, {result}},
      {GET_FOLDER_LIST, {path, selectFile}, {result, pathList, fileList}},
      {GET_FOLDER_LIST_NO_DEFAULT, {path}, {result}},
      {GET_DYNAMIC_DNS_DOMAINS, {}, {dynamicDNSDomainList}},
      {GET_DYNAMIC_DNS_PARAMETERS, {dynamicDNSDomainName}, {hostName, userName, password, dynamicDNSType,
       autoDetectWANIP, manualDYNDNSEnabled, dynDNSEnabled, dynDNSStatus, lastReadTime}},
      {SET_DYNAMIC_DNS_PARAMETERS, {dynamicDNSDomainName, userName, password, dynamicDNSType, autoDetectWANIP,
       manualDYNDNSEnabled}, {dynDNSStatus, lastReadTime}},
      {ADD_DYN_DNS_DOMAIN, {dynamicDNSDomainName}, {result}},
      {DELETE_DYN_DNS_DOMAIN, {dynamicDNSDomainName}, {result}},
      {GET_ADMIN_ENCRYPTION_SETTINGS, {}, {certFile, privateKey, passphrase, caFile, caPath, acceptedHosts}},
      {SET_ADMIN_ENCRYPTION_SETTINGS, {certFile, privateKey, passphrase, caFile, caPath, acceptedHosts},
       {result}},
      {CREATE_ADMIN_CERTIFICATE, {commonName, countryCode, state, city, contactEmail, keySize, organization,
       organizationUnit, assignCertToServer, certFile, privateKey}, {result, errorMessage}},
      {SET_CACHE_OPTIONS, {cacheMaxObjectSize, cacheSize, diskCacheMaxObjectSize, diskCacheSize,
       diskCacheFolder, overrideServerFrequency, verifyFrequencyExtensions, frequencyLevels}, {result}},
      {GET_CACHE_OPTIONS, {}, {cacheMaxObjectSize, cacheSize, diskCacheMaxObjectSize, diskCacheSize,
       diskCacheFolder, overrideServerFrequency, verifyFrequencyExtensions, frequencyLevels}},
      {GET_CACHE_DATA, {}, {cacheData, totalCacheHitRate, totalCacheSize}},
      {CLEAR_CACHE, {}, {result}},
      {GET_HTTP_CLIENT_PROXY_DATA, {result}, {proxyEnabled, ip, port, username, password}},
      {SET_HTTP_CLIENT_PROXY_DATA, {proxyEnabled, ip, port, username, password}, {result}},
      {ADD_NEW_RPROXY_SERVER, {serverName}, {result}},
      {GET_RPROXY_STATUS, {serverName}, {serverRunning, secureServerRunning, clientCount, downloadBytes,
       uploadBytes, serverStartTime, secureServerStartTime}},
      {GET_RPROXY_USER_COUNT, {serverName}, {userCount}},
      {STOP_RPROXY_SERVER, {serverName, serverType}, {result}},
      {RESTART_RPROXY_SERVER, {serverName, serverType}, {result}},
      {DELETE_RPROXY_SERVER, {serverName}, {result}},
      {RPROXY_SERVER_ACTIVE, {serverName}, {secureServerRunning, serverRunning}},
      {GET_RPROXY_OPTIONS, {serverName, domainName}, {ip, connectionLimit, listeningPort, maxPreferredPingLimit,
       maxFailTimes, failureResetPeriod, URLTranslate, translateContent, persistentCookie, secureServerPort,
       cacheExceptionsExtensions, keepAliveEnabled, keepAliveTimeout, clientsPerThread, maxThreadsPooled,
       requestTimeout}},
      {SET_RPROXY_SERVER_OPTIONS, {serverName, ip, listeningPort, connectionLimit, maxPreferredPingLimit,
       maxFailTimes, failureResetPeriod, URLTranslate, translateContent, persistentCookie, secureServerPort,
       cacheExceptionsExtensions, keepAliveEnabled, keepAliveTimeout, clientsPerThread, maxThreadsPooled,
       requestTimeout}, {result}},
      {GET_RPROXY_IP_FIREWALL_MODE_DATA, {serverName}, {filterMode, filterData}},
      {SET_RPROXY_IP_FIREWALL_MODE_DATA, {serverName, filterMode, filterData}, {result}},
      {SET_RPROXY_COUNTRY_FIREWALL_MODE_DATA, {serverName, filterMode, filterData}, {result}},
      {GET_RPROXY_COUNTRY_FIREWALL_MODE_DATA, {serverName}, {filterMode, filterData}},
      {SET_RPROXY_DOMAIN_FIREWALL_MODE_DATA, {serverName, filterMode, filterData}, {result}},
      {GET_RPROXY_DOMAIN_FIREWALL_MODE_DATA, {serverName}, {filterMode, filterData}},
      {GET_RPROXY_LOG_SETTINGS, {serverName, domainName}, {logRotationHour, logRotationDay, logFormat, logFile,
       fileLogsEnabled, screenLogsEnabled}},
      {SET_RPROXY_LOG_SETTINGS, {serverName, domainName, fileLogsEnabled, screenLogsEnabled, logFormat,
       logRotationDay, logRotationHour, logFile}, {result}},
      {GET_RPROXY_LOG_FILE_LOC, {serverName, domainName, logFormat}, {logFile}},
      {GET_RPROXY_LOG_TEXT, {serverName, domainName, lastReadTime}, {logLines, lastReadTime}},
      {ADD_RPROXY_DOMAIN, {serverName, domainName}, {result}},
      {DELETE_RPROXY_DOMAIN, {serverName, domainName}, {result}},
      {GET_RPROXY_COMPRESSION_TYPES, {serverName, domainName}, {compressionExtensions, compressionLevels,
       compressionMaxSize, compressionMinSize}},
      {SET_RPROXY_COMPRESSION_TYPES, {serverName, domainName, compressionExtensions, compressionLevels,
       compressionMaxSize, compressionMinSize}, {result}},
      {GET_RPROXY_DOMAIN_LIST, {serverName}, {domainList}},
      {CLEAR_RPROXY_SCREEN_LOGS, {serverName, domainName}, {result}},
      {SET_RPROXY_LOG_FIELDS, {serverName, domainName, logFieldsString}, {result}},
      {GET_RPROXY_LOG_FIELDS, {serverName, domainName}, {logFieldsString}},
      {GET_SERVERS_DATA, {serverName}, {serversData}},
      {SET_SERVERS_DATA, {serverName, serversData}, {result}},
      {GET_URL_LIST, {serverName}, {URLList}},
      {SET_URL_LIST, {serverName, URLList}, {result}},
      {ADD_URL_DATA, {serverName, URL}, {result}},
      {REMOVE_URL_DATA, {serverName, URL}, {result}},
      {GET_URL_DATA, {serverName, URL}, {serversAssignmentData, authMode, authHTMLForm}},
      {SET_URL_DATA, {serverName, URL, serversAssignmentData, authMode}, {result}},
      {GET_AUTH_USER_LIST, {serverName, URL}, {authUsernameList}},
      {SET_AUTH_MODE, {serverName, URL, authMode}, {result}},
      {ADD_AUTH_USER, {serverName, URL, authUsername, authUserPassword}, {result}},
      {REMOVE_AUTH_USER, {serverName, URL, authUsername}, {result}},
      {SET_AUTH_USER_PASSWORD, {serverName, URL, authUsername, authUserPassword}, {result}},
      {SET_RPROXY_ERROR_PAGES, {serverName, domainName, Error401Page, Error403Page, Error404Page, Error501Page,
       adminEmail}, {result}},
      {GET_RPROXY_ERROR_PAGES, {serverName, domainName}, {Error401Page, Error403Page, Error404Page,
       Error501Page, adminEmail}},
      {GET_BANDWIDTH_LIMIT, {serverName, URL}, {bandwidthLimit, connectionsPerIP, ulbwLimit, dlbwLimit}},
      {SET_BANDWIDTH_LIMIT, {serverName, URL, bandwidthLimit, connectionsPerIP, ulbwLimit, dlbwLimit},
       {result}},
      {GET_ENCRYPTION_SETTINGS, {serverName}, {certFile, privateKey, passphrase, caFile, caPath, acceptedHosts,
       useSSLv2, useSSLv3, useTLSv1}},
      {SET_ENCRYPTION_SETTINGS, {serverName, certFile, privateKey, passphrase, caFile, caPath, acceptedHosts,
       useSSLv2, useSSLv3, useTLSv1}, {result}},
      {CREATE_CERTIFICATE, {serverName, commonName, countryCode, state, city, contactEmail, keySize,
       organization, organizationUnit, assignCertToServer, certFile, privateKey}, {result, errorMessage}},
      {EXPORT_USER_DATA, {serverName, URL}, {userDataList}},
      {IMPORT_USER_DATA, {serverName, URL, userDataList}, {result, errorMessage}},
      {AUTH_HTML_FORM, {serverName, URL, authHTMLForm}, {result}},
      {GET_RPROXY_STATS, {serverName, lastReadTime}, {lastReadTime, httpStats, sslStats}},
      {TEST_REG_EX, {serverName, regExRules, regExTestInput}, {regExTestOutput}},
      {SET_REG_EX_RULES, {serverName, urlRewriteEnabled, regExRules, regExIncludesDomain}, {result}},
      {GET_REG_EX_RULES, {serverName}, {urlRewriteEnabled, regExRules, regExIncludesDomain}},
      {GET_ANTI_HOTLINK_SETTINGS, {serverName}, {antiHotlinkEnabled, antiHotlinkExtensions, hotlinkWhitelist}},
      {SET_ANTI_HOTLINK_SETTINGS, {serverName, antiHotlinkEnabled, antiHotlinkExtensions, hotlinkWhitelist},
       {result}},
      {SET_SERVER_SETTINGS, {serverName, serverURL, serverSettings}, {result}},
      {GET_SERVER_SETTINGS, {serverName, serverURL}, {serverSettings}},
      {SET_HEADER_REWRITE_RULES, {serverName, requestRewriteRules, responseRewriteRules, rewriteRulesLineByLine,
       headerRewriteEnabled}, {result, errorMessage}},
      {GET_HEADER_REWRITE_RULES, {serverName}, {requestRewriteRules, responseRewriteRules,
       rewriteRulesLineByLine, headerRewriteEnabled}},
      {GET_REDIRECT_SERVERS_DATA, {serverName}, {redirectServersData}},
      {SET_REDIRECT_SERVERS_DATA, {serverName, redirectServersData}, {result}},
      {EDIT_URL_DATA, {serverName, URL, URLTo}, {result}},
      {CREATE_CSR, {serverName, commonName, countryCode, state, city, contactEmail, keySize, organization,
       organizationUnit, certFile, privateKey}, {result, errorMessage}},
      {GET_PRESERVE_PATH, {serverName, URL}, {preservePath, result}},
      {SET_PRESERVE_PATH, {serverName, URL, preservePath}, {result}},
      {ADD_NEW_CPROXY_SERVER, {serverName}, {result}},
      {GET_CPROXY_STATUS, {serverName}, {serverRunning, clientCount, serverStartTime, downloadBytes,
       uploadBytes}},
      {GET_CPROXY_USER_COUNT, {serverName}, {}, false},
      {STOP_CPROXY_SERVER, {serverName}, {result}},
      {RESTART_CPROXY_SERVER, {serverName}, {result}},
      {DELETE_CPROXY_SERVER, {serverName}, {result}},
      {CPROXY_SERVER_ACTIVE, {serverName}, {serverRunning}},
      {GET_CPROXY_OPTIONS, {serverName}, {ip, connectionLimit, listeningPort, cacheExceptionsExtensions,
       keepAliveEnabled, keepAliveTimeout, clientsPerThread, maxThreadsPooled, requestTimeout, bandwidthLimit,
       ulbwLimit, dlbwLimit, connectionsPerIP}},
      {SET_CPROXY_SERVER_OPTIONS, {serverName, ip, listeningPort, connectionLimit, cacheExceptionsExtensions,
       keepAliveEnabled, keepAliveTimeout, clientsPerThread, maxThreadsPooled, requestTimeout, bandwidthLimit,
       ulbwLimit, dlbwLimit, connectionsPerIP}, {result}},
      {GET_CPROXY_IP_FIREWALL_MODE_DATA, {serverName}, {filterMode, filterData}},
      {SET_CPROXY_IP_FIREWALL_MODE_DATA, {serverName, filterMode, filterData}, {result}},
      {SET_CPROXY_COUNTRY_FIREWALL_MODE_DATA, {serverName, filterMode, filterData}, {result}},
      {SET_CPROXY_COUNTRY_FILTER_MODE_DATA, {serverName, filterMode, filterData}, {result}},
      {GET_CPROXY_COUNTRY_FIREWALL_MODE_DATA, {serverName}, {filterMode, filterData}},
      {GET_CPROXY_COUNTRY_FILTER_MODE_DATA, {serverName}, {filterMode, filterData}},
      {SET_CPROXY_DOMAIN_FIREWALL_MODE_DATA, {serverName, filterMode, filterData}, {result}},
      {SET_CPROXY_DOMAIN_FILTER_MODE_DATA, {serverName, filterMode, filterData}, {result}},
      {GET_CPROXY_DOMAIN_FILTER_MODE_DATA, {serverName}, {filterMode, filterData}},
      {GET_CPROXY_DOMAIN_FIREWALL_MODE_DATA, {serverName}, {filterMode, filterData}},
      {GET_CPROXY_LOG_SETTINGS, {serverName}, {logRotationHour, logRotationDay, logFormat, logFile,
       fileLogsEnabled, screenLogsEnabled}},
      {SET_CPROXY_LOG_SETTINGS, {serverName, fileLogsEnabled, screenLogsEnabled, logFormat, logRotationDay,
       logRotationHour, logFile}, {result}},
      {GET_CPROXY_LOG_FILE_LOC, {serverName, logFormat}, {logFile}},
      {GET_CPROXY_LOG_TEXT, {serverName, lastReadTime}, {logLines, lastReadTime}},
      {GET_CPROXY_COMPRESSION_TYPES, {serverName}, {compressionExtensions, compressionLevels,
       compressionMaxSize, compressionMinSize}},
      {SET_CPROXY_COMPRESSION_TYPES, {serverName, compressionExtensions, compressionLevels, compressionMaxSize,
       compressionMinSize}, {result}},
      {CLEAR_CPROXY_SCREEN_LOGS, {serverName}, {result}},
      {SET_CPROXY_LOG_FIELDS, {serverName, logFieldsString}, {result}},
      {GET_CPROXY_LOG_FIELDS, {serverName}, {logFieldsString}},
      {GET_CPROXY_AUTH_DATA, {serverName}, {authMode}},
      {SET_CPROXY_AUTH_DATA, {serverName, authMode}, {result}},
      {GET_CPROXY_AUTH_USER_LIST, {serverName}, {authUsernameList}},
      {ADD_CPROXY_AUTH_USER, {serverName, authUsername, authUserPassword}, {result}},
      {REMOVE_CPROXY_AUTH_USER, {serverName, authUsername}, {result}},
      {SET_CPROXY_AUTH_USER_PASSWORD, {serverName, authUsername, authUserPassword}, {result}},
      {SET_CPROXY_ERROR_PAGES, {serverName, Error403Page, Error404Page, Error407Page, adminEmail}, {result}},
      {GET_CPROXY_ERROR_PAGES, {serverName}, {Error403Page, Error404Page, Error407Page, adminEmail}},
      {GET_CPROXY_STATS, {serverName, lastReadTime}, {lastReadTime, httpStats}},
      {EXPORT_CPROXY_USER_DATA, {serverName}, {userDataList}},
      {IMPORT_CPROXY_USER_DATA, {serverName, userDataList}, {result, errorMessage}},
      {SET_CPROXY_CONTENT_FILTER_SETTINGS, {serverName, urlFilterEnabled, contentFilterEnabled, urlFilterData,
       contentFilterData}, {result}},
      {GET_CPROXY_CONTENT_FILTER_SETTINGS, {serverName}, {urlFilterEnabled, contentFilterEnabled, urlFilterData,
       contentFilterData}},
  };
  return table;
}

// Searches from the front and returns the first type whose name SameText accepts. The result
// refers to an element of the deque itself or to the static empty type, never to a local object,
// so ZtData may keep its address. Callers get no error for an unknown name and have to look at the
// type they received.
const ZtType& FindType(const std::deque<ZtType>& types, std::string_view name) {
  for (const ZtType& type : types) {
    if (SameText(type.Name(), name)) return type;
  }
  return ZtTypeList::EmptyType();
}

}  // namespace

// Anything that SameText does not match with zt::kTrue counts as false, so a malformed or
// unexpected text is not reported as an error but reads like a plain "no".
bool TextToBool(std::string_view text) { return SameText(text, zt::kTrue); }

// Keeps the names in the order given, because FieldIndex hands out their positions and ZtData uses
// these to reach its values. Sorting or removing duplicates here would change the index of the
// fields.
ZtType::ZtType(std::string_view name, const std::vector<std::string_view>& fieldNames) : name_(name) {
  fieldNames_.reserve(fieldNames.size());
  for (std::string_view field : fieldNames) fieldNames_.emplace_back(field);
}

// Returns the position of the first matching name, or -1 when there is none. GetValue and SetValue
// both test for the negative result before they index their values, and any new caller must do the
// same.
int ZtType::FieldIndex(std::string_view name) const {
  for (size_t i = 0; i < fieldNames_.size(); ++i) {
    if (SameText(fieldNames_[i], name)) return static_cast<int>(i);
  }
  return -1;
}

// Both lists are filled here. They are kept apart because a command uses the same name in both
// directions with different fields: INITIALIZE has none in its request and seven in its answer.
ZtTypeList::ZtTypeList() {
  AddRequestTypes();
  AddAnswerTypes();
}

void ZtTypeList::AddRequestType(std::string_view name, const std::vector<std::string_view>& fieldNames) {
  // Nothing checks whether the name is already there. Since FindType stops at the first match, a
  // second type of the same name would be stored but never found. Appending to a deque leaves
  // references to earlier elements valid, which a vector would not guarantee when it grows.
  requestTypes_.emplace_back(name, fieldNames);
}

void ZtTypeList::AddAnswerType(std::string_view name, const std::vector<std::string_view>& fieldNames) {
  answerTypes_.emplace_back(name, fieldNames);
}

void ZtTypeList::AddRequestTypes() {
  // A command without request fields, such as CHECK_CONNECTION, still gets its own type, so that
  // it can be found by name and told apart from an unknown command.
  for (const CommandRow& row : CommandTable()) AddRequestType(row.name, row.request);
}

void ZtTypeList::AddAnswerTypes() {
  for (const CommandRow& row : CommandTable()) {
    if (row.hasAnswer) AddAnswerType(row.name, row.answer);
  }
  // These two are registered by hand because they have no row in the table: they exist only as
  // answers and belong to no single command. Asking for either as a request type gives the empty
  // type.
  AddAnswerType(zt::ERROR, {zt::errorMessage});
  AddAnswerType(zt::WARNING_TYPE, {zt::warningMessage});
}

const ZtType& ZtTypeList::FindRequestType(std::string_view name) const { return FindType(requestTypes_, name); }

const ZtType& ZtTypeList::FindAnswerType(std::string_view name) const { return FindType(answerTypes_, name); }

const ZtType& ZtTypeList::EmptyType() {
  static const ZtType empty;
  return empty;
}

// The list is built on first use, and the language makes that initialization happen once even when
// several threads arrive together. It is const afterwards, so lookups only read it.
const ZtTypeList& TheTypeList() {
  static const ZtTypeList list;
  return list;
}

// Keeps the address of the type, so the type must outlive this object; a temporary ZtType must not
// be passed. The values are sized once from the field count and start out empty, which makes an
// index from FieldIndex of the same type fit them.
ZtData::ZtData(const ZtType& type) : type_(&type), values_(static_cast<size_t>(type.FieldCount())) {}

// Uses the process-wide list, whose types last until the program ends.
ZtData::ZtData(std::string_view typeName, bool isRequest) : ZtData(TheTypeList(), typeName, isRequest) {}

// The direction picks the list to search, and a wrong flag is not noticed here: GET_URL_LIST has
// serverName as a request but URLList as an answer. With a list other than the shared one, that
// list must live longer than the data, because the chosen type belongs to it.
ZtData::ZtData(const ZtTypeList& list, std::string_view typeName, bool isRequest)
    : ZtData(isRequest ? list.FindRequestType(typeName) : list.FindAnswerType(typeName)) {}

std::string ZtData::GetValue(std::string_view field) const {
  int index = type_->FieldIndex(field);
  // The marker tells a field the type does not have from one that is there but has not been set,
  // which comes back empty. Callers that convert or show the value should compare it with
  // zt::kNotFound first.
  if (index < 0) return std::string(zt::kNotFound);
  return values_[static_cast<size_t>(index)];
}

void ZtData::SetValue(std::string_view field, std::string_view value) {
  int index = type_->FieldIndex(field);
  // A field unknown to the type is dropped without notice. Setting logFile on an answer of
  // GET_RPROXY_LOG_TEXT, for example, changes nothing, since that type has only logLines and
  // lastReadTime; a misspelt name shows up only when the value is missing later.
  if (index >= 0) values_[static_cast<size_t>(index)].assign(value);
}

}  // namespace ky
