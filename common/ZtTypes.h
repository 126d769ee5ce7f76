// The administration vocabulary that the engine and the administration
// program share: every command word and field word, the registered request
// and answer types (a name with its fields in wire order), and the message
// that carries one text per field. Both sides name commands, fields and
// boolean values only through the words below, so a message filled on one
// side is read on the other by the same spelling.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace ky {

namespace zt {

// Command words: each names a request type and, but GET_CPROXY_USER_COUNT,
// an answer type of the same name.
inline constexpr std::string_view INITIALIZE = "INITIALIZE";
// The text in quotes, not the constant's name, is what is compared and sent, so a constant can be
// renamed inside the code while a changed text no longer matches a peer that was built with the
// old one. Each view refers to a literal with static storage, so it may be kept for as long as the
// program runs.
inline constexpr std::string_view CHECK_CONNECTION = "CHECK_CONNECTION";
inline constexpr std::string_view GET_DYNAMIC_DNS_STATUS = "GET_DYNAMIC_DNS_STATUS";
inline constexpr std::string_view CHANGE_ADMIN_SETTINGS = "CHANGE_ADMIN_SETTINGS";
inline constexpr std::string_view CHANGE_ADMIN_PASSWORD = "CHANGE_ADMIN_PASSWORD";
inline constexpr std::string_view GET_FOLDER_LIST = "GET_FOLDER_LIST";
// The whole of GET_FOLDER_LIST is a prefix of this word, so commands have to be compared over
// their full length; a starts-with test would take one for the other.
inline constexpr std::string_view GET_FOLDER_LIST_NO_DEFAULT = "GET_FOLDER_LIST_NO_DEFAULT";
inline constexpr std::string_view GET_DYNAMIC_DNS_DOMAINS = "GET_DYNAMIC_DNS_DOMAINS";
inline constexpr std::string_view GET_DYNAMIC_DNS_PARAMETERS = "GET_DYNAMIC_DNS_PARAMETERS";
inline constexpr std::string_view SET_DYNAMIC_DNS_PARAMETERS = "SET_DYNAMIC_DNS_PARAMETERS";
// Spelled DYN_DNS where the words above have DYNAMIC_DNS. The spelling is part of the protocol, so
// evening it out would change the command itself.
inline constexpr std::string_view ADD_DYN_DNS_DOMAIN = "ADD_DYN_DNS_DOMAIN";
inline constexpr std::string_view DELETE_DYN_DNS_DOMAIN = "DELETE_DYN_DNS_DOMAIN";
inline constexpr std::string_view GET_ADMIN_ENCRYPTION_SETTINGS = "GET_ADMIN_ENCRYPTION_SETTINGS";
inline constexpr std::string_view SET_ADMIN_ENCRYPTION_SETTINGS = "SET_ADMIN_ENCRYPTION_SETTINGS";
inline constexpr std::string_view CREATE_ADMIN_CERTIFICATE = "CREATE_ADMIN_CERTIFICATE";
inline constexpr std::string_view SET_CACHE_OPTIONS = "SET_CACHE_OPTIONS";
inline constexpr std::string_view GET_CACHE_OPTIONS = "GET_CACHE_OPTIONS";
inline constexpr std::string_view GET_CACHE_DATA = "GET_CACHE_DATA";
inline constexpr std::string_view CLEAR_CACHE = "CLEAR_CACHE";
inline constexpr std::string_view GET_HTTP_CLIENT_PROXY_DATA = "GET_HTTP_CLIENT_PROXY_DATA";
inline constexpr std::string_view SET_HTTP_CLIENT_PROXY_DATA = "SET_HTTP_CLIENT_PROXY_DATA";
// From here on, many words come in an RPROXY form with a CPROXY twin further down, such as
// STOP_RPROXY_SERVER and STOP_CPROXY_SERVER. The match is not complete, so one family's word
// cannot be made from the other's by swapping the prefix.
inline constexpr std::string_view ADD_NEW_RPROXY_SERVER = "ADD_NEW_RPROXY_SERVER";
inline constexpr std::string_view GET_RPROXY_STATUS = "GET_RPROXY_STATUS";
inline constexpr std::string_view GET_RPROXY_USER_COUNT = "GET_RPROXY_USER_COUNT";
inline constexpr std::string_view STOP_RPROXY_SERVER = "STOP_RPROXY_SERVER";
inline constexpr std::string_view RESTART_RPROXY_SERVER = "RESTART_RPROXY_SERVER";
inline constexpr std::string_view DELETE_RPROXY_SERVER = "DELETE_RPROXY_SERVER";
inline constexpr std::string_view RPROXY_SERVER_ACTIVE = "RPROXY_SERVER_ACTIVE";
inline constexpr std::string_view GET_RPROXY_OPTIONS = "GET_RPROXY_OPTIONS";
// Its reading counterpart is GET_RPROXY_OPTIONS, without SERVER. Replacing GET by SET in that word
// would give SET_RPROXY_OPTIONS, which is not in this vocabulary and would find the empty type.
inline constexpr std::string_view SET_RPROXY_SERVER_OPTIONS = "SET_RPROXY_SERVER_OPTIONS";
inline constexpr std::string_view GET_RPROXY_IP_FIREWALL_MODE_DATA = "GET_RPROXY_IP_FIREWALL_MODE_DATA";
inline constexpr std::string_view SET_RPROXY_IP_FIREWALL_MODE_DATA = "SET_RPROXY_IP_FIREWALL_MODE_DATA";
inline constexpr std::string_view SET_RPROXY_COUNTRY_FIREWALL_MODE_DATA = "SET_RPROXY_COUNTRY_FIREWALL_MODE_DATA";
inline constexpr std::string_view GET_RPROXY_COUNTRY_FIREWALL_MODE_DATA = "GET_RPROXY_COUNTRY_FIREWALL_MODE_DATA";
inline constexpr std::string_view SET_RPROXY_DOMAIN_FIREWALL_MODE_DATA = "SET_RPROXY_DOMAIN_FIREWALL_MODE_DATA";
inline constexpr std::string_view GET_RPROXY_DOMAIN_FIREWALL_MODE_DATA = "GET_RPROXY_DOMAIN_FIREWALL_MODE_DATA";
inline constexpr std::string_view GET_RPROXY_LOG_SETTINGS = "GET_RPROXY_LOG_SETTINGS";
inline constexpr std::string_view SET_RPROXY_LOG_SETTINGS = "SET_RPROXY_LOG_SETTINGS";
inline constexpr std::string_view GET_RPROXY_LOG_FILE_LOC = "GET_RPROXY_LOG_FILE_LOC";
inline constexpr std::string_view GET_RPROXY_LOG_TEXT = "GET_RPROXY_LOG_TEXT";
inline constexpr std::string_view ADD_RPROXY_DOMAIN = "ADD_RPROXY_DOMAIN";
inline constexpr std::string_view DELETE_RPROXY_DOMAIN = "DELETE_RPROXY_DOMAIN";
inline constexpr std::string_view GET_RPROXY_COMPRESSION_TYPES = "GET_RPROXY_COMPRESSION_TYPES";
inline constexpr std::string_view SET_RPROXY_COMPRESSION_TYPES = "SET_RPROXY_COMPRESSION_TYPES";
inline constexpr std::string_view GET_RPROXY_DOMAIN_LIST = "GET_RPROXY_DOMAIN_LIST";
inline constexpr std::string_view CLEAR_RPROXY_SCREEN_LOGS = "CLEAR_RPROXY_SCREEN_LOGS";
inline constexpr std::string_view SET_RPROXY_LOG_FIELDS = "SET_RPROXY_LOG_FIELDS";
inline constexpr std::string_view GET_RPROXY_LOG_FIELDS = "GET_RPROXY_LOG_FIELDS";
inline constexpr std::string_view GET_SERVERS_DATA = "GET_SERVERS_DATA";
inline constexpr std::string_view SET_SERVERS_DATA = "SET_SERVERS_DATA";
// The words from here to SET_AUTH_USER_PASSWORD carry no RPROXY, although the content-proxy twins
// of the user commands do carry CPROXY: ADD_AUTH_USER stands beside ADD_CPROXY_AUTH_USER.
inline constexpr std::string_view GET_URL_LIST = "GET_URL_LIST";
inline constexpr std::string_view SET_URL_LIST = "SET_URL_LIST";
inline constexpr std::string_view ADD_URL_DATA = "ADD_URL_DATA";
inline constexpr std::string_view REMOVE_URL_DATA = "REMOVE_URL_DATA";
inline constexpr std::string_view GET_URL_DATA = "GET_URL_DATA";
inline constexpr std::string_view SET_URL_DATA = "SET_URL_DATA";
inline constexpr std::string_view GET_AUTH_USER_LIST = "GET_AUTH_USER_LIST";
inline constexpr std::string_view SET_AUTH_MODE = "SET_AUTH_MODE";
inline constexpr std::string_view ADD_AUTH_USER = "ADD_AUTH_USER";
inline constexpr std::string_view REMOVE_AUTH_USER = "REMOVE_AUTH_USER";
inline constexpr std::string_view SET_AUTH_USER_PASSWORD = "SET_AUTH_USER_PASSWORD";
inline constexpr std::string_view SET_RPROXY_ERROR_PAGES = "SET_RPROXY_ERROR_PAGES";
inline constexpr std::string_view GET_RPROXY_ERROR_PAGES = "GET_RPROXY_ERROR_PAGES";
inline constexpr std::string_view GET_BANDWIDTH_LIMIT = "GET_BANDWIDTH_LIMIT";
inline constexpr std::string_view SET_BANDWIDTH_LIMIT = "SET_BANDWIDTH_LIMIT";
inline constexpr std::string_view GET_ENCRYPTION_SETTINGS = "GET_ENCRYPTION_SETTINGS";
inline constexpr std::string_view SET_ENCRYPTION_SETTINGS = "SET_ENCRYPTION_SETTINGS";
// Differs from CREATE_ADMIN_CERTIFICATE only by the missing ADMIN. They are separate commands, so
// take care which of the two constants a call names; the compiler accepts either one.
inline constexpr std::string_view CREATE_CERTIFICATE = "CREATE_CERTIFICATE";
inline constexpr std::string_view EXPORT_USER_DATA = "EXPORT_USER_DATA";
inline constexpr std::string_view IMPORT_USER_DATA = "IMPORT_USER_DATA";
inline constexpr std::string_view AUTH_HTML_FORM = "AUTH_HTML_FORM";
inline constexpr std::string_view GET_RPROXY_STATS = "GET_RPROXY_STATS";
inline constexpr std::string_view TEST_REG_EX = "TEST_REG_EX";
inline constexpr std::string_view SET_REG_EX_RULES = "SET_REG_EX_RULES";
inline constexpr std::string_view GET_REG_EX_RULES = "GET_REG_EX_RULES";
inline constexpr std::string_view GET_ANTI_HOTLINK_SETTINGS = "GET_ANTI_HOTLINK_SETTINGS";
inline constexpr std::string_view SET_ANTI_HOTLINK_SETTINGS = "SET_ANTI_HOTLINK_SETTINGS";
inline constexpr std::string_view SET_SERVER_SETTINGS = "SET_SERVER_SETTINGS";
inline constexpr std::string_view GET_SERVER_SETTINGS = "GET_SERVER_SETTINGS";
inline constexpr std::string_view SET_HEADER_REWRITE_RULES = "SET_HEADER_REWRITE_RULES";
inline constexpr std::string_view GET_HEADER_REWRITE_RULES = "GET_HEADER_REWRITE_RULES";
inline constexpr std::string_view GET_REDIRECT_SERVERS_DATA = "GET_REDIRECT_SERVERS_DATA";
inline constexpr std::string_view SET_REDIRECT_SERVERS_DATA = "SET_REDIRECT_SERVERS_DATA";
// A separate command from SET_URL_DATA, despite the close names; each word is looked up by itself
// and neither is an alias of the other.
inline constexpr std::string_view EDIT_URL_DATA = "EDIT_URL_DATA";
inline constexpr std::string_view CREATE_CSR = "CREATE_CSR";
inline constexpr std::string_view GET_PRESERVE_PATH = "GET_PRESERVE_PATH";
inline constexpr std::string_view SET_PRESERVE_PATH = "SET_PRESERVE_PATH";
inline constexpr std::string_view ADD_NEW_CPROXY_SERVER = "ADD_NEW_CPROXY_SERVER";
inline constexpr std::string_view GET_CPROXY_STATUS = "GET_CPROXY_STATUS";
// With no answer type of this name, FindAnswerType gives the empty type. An answer message made
// from this word therefore has no fields: SetValue on it changes nothing and GetValue returns
// "notFound".
inline constexpr std::string_view GET_CPROXY_USER_COUNT = "GET_CPROXY_USER_COUNT";
inline constexpr std::string_view STOP_CPROXY_SERVER = "STOP_CPROXY_SERVER";
inline constexpr std::string_view RESTART_CPROXY_SERVER = "RESTART_CPROXY_SERVER";
inline constexpr std::string_view DELETE_CPROXY_SERVER = "DELETE_CPROXY_SERVER";
inline constexpr std::string_view CPROXY_SERVER_ACTIVE = "CPROXY_SERVER_ACTIVE";
inline constexpr std::string_view GET_CPROXY_OPTIONS = "GET_CPROXY_OPTIONS";
inline constexpr std::string_view SET_CPROXY_SERVER_OPTIONS = "SET_CPROXY_SERVER_OPTIONS";
inline constexpr std::string_view GET_CPROXY_IP_FIREWALL_MODE_DATA = "GET_CPROXY_IP_FIREWALL_MODE_DATA";
inline constexpr std::string_view SET_CPROXY_IP_FIREWALL_MODE_DATA = "SET_CPROXY_IP_FIREWALL_MODE_DATA";
inline constexpr std::string_view SET_CPROXY_COUNTRY_FIREWALL_MODE_DATA = "SET_CPROXY_COUNTRY_FIREWALL_MODE_DATA";
// FILTER and FIREWALL words exist side by side for countries and domains here, each with its own
// GET and SET. They differ in that one part only, so check both halves of a pair when editing: a
// GET of one mode joined to a SET of the other still compiles.
inline constexpr std::string_view SET_CPROXY_COUNTRY_FILTER_MODE_DATA = "SET_CPROXY_COUNTRY_FILTER_MODE_DATA";
inline constexpr std::string_view GET_CPROXY_COUNTRY_FIREWALL_MODE_DATA = "GET_CPROXY_COUNTRY_FIREWALL_MODE_DATA";
inline constexpr std::string_view GET_CPROXY_COUNTRY_FILTER_MODE_DATA = "GET_CPROXY_COUNTRY_FILTER_MODE_DATA";
inline constexpr std::string_view SET_CPROXY_DOMAIN_FIREWALL_MODE_DATA = "SET_CPROXY_DOMAIN_FIREWALL_MODE_DATA";
inline constexpr std::string_view SET_CPROXY_DOMAIN_FILTER_MODE_DATA = "SET_CPROXY_DOMAIN_FILTER_MODE_DATA";
inline constexpr std::string_view GET_CPROXY_DOMAIN_FILTER_MODE_DATA = "GET_CPROXY_DOMAIN_FILTER_MODE_DATA";
inline constexpr std::string_view GET_CPROXY_DOMAIN_FIREWALL_MODE_DATA = "GET_CPROXY_DOMAIN_FIREWALL_MODE_DATA";
inline constexpr std::string_view GET_CPROXY_LOG_SETTINGS = "GET_CPROXY_LOG_SETTINGS";
inline constexpr std::string_view SET_CPROXY_LOG_SETTINGS = "SET_CPROXY_LOG_SETTINGS";
inline constexpr std::string_view GET_CPROXY_LOG_FILE_LOC = "GET_CPROXY_LOG_FILE_LOC";
inline constexpr std::string_view GET_CPROXY_LOG_TEXT = "GET_CPROXY_LOG_TEXT";
inline constexpr std::string_view GET_CPROXY_COMPRESSION_TYPES = "GET_CPROXY_COMPRESSION_TYPES";
inline constexpr std::string_view SET_CPROXY_COMPRESSION_TYPES = "SET_CPROXY_COMPRESSION_TYPES";
inline constexpr std::string_view CLEAR_CPROXY_SCREEN_LOGS = "CLEAR_CPROXY_SCREEN_LOGS";
inline constexpr std::string_view SET_CPROXY_LOG_FIELDS = "SET_CPROXY_LOG_FIELDS";
inline constexpr std::string_view GET_CPROXY_LOG_FIELDS = "GET_CPROXY_LOG_FIELDS";
inline constexpr std::string_view GET_CPROXY_AUTH_DATA = "GET_CPROXY_AUTH_DATA";
inline constexpr std::string_view SET_CPROXY_AUTH_DATA = "SET_CPROXY_AUTH_DATA";
inline constexpr std::string_view GET_CPROXY_AUTH_USER_LIST = "GET_CPROXY_AUTH_USER_LIST";
inline constexpr std::string_view ADD_CPROXY_AUTH_USER = "ADD_CPROXY_AUTH_USER";
inline constexpr std::string_view REMOVE_CPROXY_AUTH_USER = "REMOVE_CPROXY_AUTH_USER";
inline constexpr std::string_view SET_CPROXY_AUTH_USER_PASSWORD = "SET_CPROXY_AUTH_USER_PASSWORD";
inline constexpr std::string_view SET_CPROXY_ERROR_PAGES = "SET_CPROXY_ERROR_PAGES";
inline constexpr std::string_view GET_CPROXY_ERROR_PAGES = "GET_CPROXY_ERROR_PAGES";
inline constexpr std::string_view GET_CPROXY_STATS = "GET_CPROXY_STATS";
inline constexpr std::string_view EXPORT_CPROXY_USER_DATA = "EXPORT_CPROXY_USER_DATA";
inline constexpr std::string_view IMPORT_CPROXY_USER_DATA = "IMPORT_CPROXY_USER_DATA";
inline constexpr std::string_view SET_CPROXY_CONTENT_FILTER_SETTINGS = "SET_CPROXY_CONTENT_FILTER_SETTINGS";
inline constexpr std::string_view GET_CPROXY_CONTENT_FILTER_SETTINGS = "GET_CPROXY_CONTENT_FILTER_SETTINGS";

// Answer-only types.
inline constexpr std::string_view ERROR = "ERROR";
// Sent in place of the command's own answer type, so a reader has to look at the type name before
// it asks for the fields it expects; those fields would otherwise read as "notFound".
inline constexpr std::string_view WARNING_TYPE = "WARNING_TYPE";

// Field words; one word serves every type that has the field.
inline constexpr std::string_view rproxyServerNameList = "rproxyServerNameList";
// Upper and lower case in the field words is for the reader, as field look-ups ignore it. Two
// words that differ only in case therefore count as the same field.
inline constexpr std::string_view cproxyServerNameList = "cproxyServerNameList";
inline constexpr std::string_view engineVersion = "engineVersion";
inline constexpr std::string_view adminServerIP = "adminServerIP";
inline constexpr std::string_view adminServerPort = "adminServerPort";
inline constexpr std::string_view adminServerSecurePort = "adminServerSecurePort";
inline constexpr std::string_view IPStatusString = "IPStatusString";
// Many of these words are common variable names, such as result, path, port and state. A local
// variable of the same name hides the constant even under a using directive, so writing zt::result
// in full keeps the field word apart from a local value.
inline constexpr std::string_view result = "result";
inline constexpr std::string_view dynamicDNSDomainName = "dynamicDNSDomainName";
inline constexpr std::string_view lastReadTime = "lastReadTime";
inline constexpr std::string_view dynDNSStatus = "dynDNSStatus";
inline constexpr std::string_view ip = "ip";
inline constexpr std::string_view listeningPort = "listeningPort";
inline constexpr std::string_view secureServerPort = "secureServerPort";
inline constexpr std::string_view adminPassword = "adminPassword";
inline constexpr std::string_view path = "path";
inline constexpr std::string_view selectFile = "selectFile";
inline constexpr std::string_view pathList = "pathList";
inline constexpr std::string_view fileList = "fileList";
inline constexpr std::string_view dynamicDNSDomainList = "dynamicDNSDomainList";
inline constexpr std::string_view hostName = "hostName";
// Equal to username further down except for case. FieldIndex cannot tell the two apart, so a type
// may declare one of them but not both: the second would get a slot that no look-up by name could
// single out.
inline constexpr std::string_view userName = "userName";
inline constexpr std::string_view password = "password";
inline constexpr std::string_view dynamicDNSType = "dynamicDNSType";
inline constexpr std::string_view autoDetectWANIP = "autoDetectWANIP";
inline constexpr std::string_view manualDYNDNSEnabled = "manualDYNDNSEnabled";
inline constexpr std::string_view dynDNSEnabled = "dynDNSEnabled";
inline constexpr std::string_view certFile = "certFile";
inline constexpr std::string_view privateKey = "privateKey";
inline constexpr std::string_view passphrase = "passphrase";
inline constexpr std::string_view caFile = "caFile";
inline constexpr std::string_view caPath = "caPath";
inline constexpr std::string_view acceptedHosts = "acceptedHosts";
inline constexpr std::string_view commonName = "commonName";
inline constexpr std::string_view countryCode = "countryCode";
inline constexpr std::string_view state = "state";
inline constexpr std::string_view city = "city";
inline constexpr std::string_view contactEmail = "contactEmail";
inline constexpr std::string_view keySize = "keySize";
inline constexpr std::string_view organization = "organization";
inline constexpr std::string_view organizationUnit = "organizationUnit";
inline constexpr std::string_view assignCertToServer = "assignCertToServer";
// An AdminValueRefused carries its text for the administrator into this field where the answer
// type declares it. In other answers the text has no place to go, since SetValue skips undeclared
// fields.
inline constexpr std::string_view errorMessage = "errorMessage";
inline constexpr std::string_view cacheMaxObjectSize = "cacheMaxObjectSize";
// The memory of similar words matters here: cacheSize, diskCacheSize and totalCacheSize are three
// distinct fields, and a look-up needs the full name, so a shortened one finds nothing.
inline constexpr std::string_view cacheSize = "cacheSize";
inline constexpr std::string_view diskCacheMaxObjectSize = "diskCacheMaxObjectSize";
inline constexpr std::string_view diskCacheSize = "diskCacheSize";
inline constexpr std::string_view diskCacheFolder = "diskCacheFolder";
inline constexpr std::string_view overrideServerFrequency = "overrideServerFrequency";
inline constexpr std::string_view verifyFrequencyExtensions = "verifyFrequencyExtensions";
inline constexpr std::string_view frequencyLevels = "frequencyLevels";
inline constexpr std::string_view cacheData = "cacheData";
inline constexpr std::string_view totalCacheHitRate = "totalCacheHitRate";
inline constexpr std::string_view totalCacheSize = "totalCacheSize";
inline constexpr std::string_view proxyEnabled = "proxyEnabled";
inline constexpr std::string_view port = "port";
// Reaches the same field as userName in whatever type declares either, because the look-up ignores
// case. Both spellings are kept since a type's declared spelling is what its FieldNames() gives
// out.
inline constexpr std::string_view username = "username";
inline constexpr std::string_view serverName = "serverName";
inline constexpr std::string_view serverRunning = "serverRunning";
inline constexpr std::string_view secureServerRunning = "secureServerRunning";
inline constexpr std::string_view clientCount = "clientCount";
inline constexpr std::string_view downloadBytes = "downloadBytes";
inline constexpr std::string_view uploadBytes = "uploadBytes";
inline constexpr std::string_view serverStartTime = "serverStartTime";
inline constexpr std::string_view secureServerStartTime = "secureServerStartTime";
inline constexpr std::string_view userCount = "userCount";
inline constexpr std::string_view serverType = "serverType";
inline constexpr std::string_view domainName = "domainName";
inline constexpr std::string_view connectionLimit = "connectionLimit";
inline constexpr std::string_view maxPreferredPingLimit = "maxPreferredPingLimit";
inline constexpr std::string_view maxFailTimes = "maxFailTimes";
inline constexpr std::string_view failureResetPeriod = "failureResetPeriod";
inline constexpr std::string_view URLTranslate = "URLTranslate";
inline constexpr std::string_view translateContent = "translateContent";
inline constexpr std::string_view persistentCookie = "persistentCookie";
inline constexpr std::string_view cacheExceptionsExtensions = "cacheExceptionsExtensions";
inline constexpr std::string_view keepAliveEnabled = "keepAliveEnabled";
inline constexpr std::string_view keepAliveTimeout = "keepAliveTimeout";
inline constexpr std::string_view clientsPerThread = "clientsPerThread";
inline constexpr std::string_view maxThreadsPooled = "maxThreadsPooled";
inline constexpr std::string_view requestTimeout = "requestTimeout";
inline constexpr std::string_view filterMode = "filterMode";
// The longer words urlFilterData and contentFilterData are fields of their own. Asking for
// filterData in a type that declares only one of those gives "notFound", not the nearest match.
inline constexpr std::string_view filterData = "filterData";
inline constexpr std::string_view logRotationHour = "logRotationHour";
inline constexpr std::string_view logRotationDay = "logRotationDay";
inline constexpr std::string_view logFormat = "logFormat";
inline constexpr std::string_view logFile = "logFile";
inline constexpr std::string_view fileLogsEnabled = "fileLogsEnabled";
inline constexpr std::string_view screenLogsEnabled = "screenLogsEnabled";
inline constexpr std::string_view logLines = "logLines";
inline constexpr std::string_view compressionExtensions = "compressionExtensions";
inline constexpr std::string_view compressionLevels = "compressionLevels";
inline constexpr std::string_view compressionMaxSize = "compressionMaxSize";
inline constexpr std::string_view compressionMinSize = "compressionMinSize";
inline constexpr std::string_view domainList = "domainList";
inline constexpr std::string_view logFieldsString = "logFieldsString";
inline constexpr std::string_view serversData = "serversData";
inline constexpr std::string_view URLList = "URLList";
inline constexpr std::string_view URL = "URL";
inline constexpr std::string_view serversAssignmentData = "serversAssignmentData";
inline constexpr std::string_view authMode = "authMode";
inline constexpr std::string_view authHTMLForm = "authHTMLForm";
inline constexpr std::string_view authUsernameList = "authUsernameList";
// Not interchangeable with userName or username: the auth prefix makes it a different field even
// when case is ignored.
inline constexpr std::string_view authUsername = "authUsername";
inline constexpr std::string_view authUserPassword = "authUserPassword";
inline constexpr std::string_view Error401Page = "Error401Page";
inline constexpr std::string_view Error403Page = "Error403Page";
inline constexpr std::string_view Error404Page = "Error404Page";
inline constexpr std::string_view Error501Page = "Error501Page";
inline constexpr std::string_view adminEmail = "adminEmail";
inline constexpr std::string_view bandwidthLimit = "bandwidthLimit";
inline constexpr std::string_view connectionsPerIP = "connectionsPerIP";
inline constexpr std::string_view ulbwLimit = "ulbwLimit";
inline constexpr std::string_view dlbwLimit = "dlbwLimit";
inline constexpr std::string_view useSSLv2 = "useSSLv2";
inline constexpr std::string_view useSSLv3 = "useSSLv3";
inline constexpr std::string_view useTLSv1 = "useTLSv1";
inline constexpr std::string_view userDataList = "userDataList";
inline constexpr std::string_view httpStats = "httpStats";
inline constexpr std::string_view sslStats = "sslStats";
inline constexpr std::string_view regExRules = "regExRules";
inline constexpr std::string_view regExTestInput = "regExTestInput";
inline constexpr std::string_view regExTestOutput = "regExTestOutput";
inline constexpr std::string_view urlRewriteEnabled = "urlRewriteEnabled";
inline constexpr std::string_view regExIncludesDomain = "regExIncludesDomain";
inline constexpr std::string_view antiHotlinkEnabled = "antiHotlinkEnabled";
inline constexpr std::string_view antiHotlinkExtensions = "antiHotlinkExtensions";
inline constexpr std::string_view hotlinkWhitelist = "hotlinkWhitelist";
inline constexpr std::string_view serverURL = "serverURL";
inline constexpr std::string_view serverSettings = "serverSettings";
inline constexpr std::string_view requestRewriteRules = "requestRewriteRules";
inline constexpr std::string_view responseRewriteRules = "responseRewriteRules";
inline constexpr std::string_view rewriteRulesLineByLine = "rewriteRulesLineByLine";
inline constexpr std::string_view headerRewriteEnabled = "headerRewriteEnabled";
inline constexpr std::string_view redirectServersData = "redirectServersData";
inline constexpr std::string_view URLTo = "URLTo";
inline constexpr std::string_view preservePath = "preservePath";
// Listed apart from the other error page words, which has no effect: the order of the constants
// means nothing, and only the order of names inside a type's declaration fixes the order on the
// wire.
inline constexpr std::string_view Error407Page = "Error407Page";
inline constexpr std::string_view urlFilterEnabled = "urlFilterEnabled";
inline constexpr std::string_view contentFilterEnabled = "contentFilterEnabled";
inline constexpr std::string_view urlFilterData = "urlFilterData";
inline constexpr std::string_view contentFilterData = "contentFilterData";
inline constexpr std::string_view warningMessage = "warningMessage";

// Value words.
inline constexpr std::string_view kTrue = "true";
// Written by BoolText but not needed for reading: TextToBool gives false for every text other than
// "true", so this word has no special standing there.
inline constexpr std::string_view kFalse = "false";
// What a message answers for a field its type does not declare.
inline constexpr std::string_view kNotFound = "notFound";
// Contents of the documents' `type` element.
inline constexpr std::string_view kRequest = "request";
// Tells an answer document from a request. The distinction matters because one command name can
// stand in both lists with different fields, so the name alone does not say which type to use.
inline constexpr std::string_view kResponse = "response";

}  // namespace zt

// Boolean field values: written "true"/"false"; only "true" in any letter
// case reads as true.
inline std::string_view BoolText(bool value) { return value ? zt::kTrue : zt::kFalse; }
// Nothing is reported for a text that is no boolean. "TRUE" gives true, while "1", "yes", an empty
// value and "notFound" all give false, so an undeclared or unfilled field reads as false. A caller
// that must tell "off" from "absent" has to ask HasField and look at the text first.
bool TextToBool(std::string_view text);

// One message type: its name and its field names in declared order. Built
// only by the vocabulary and never changed afterwards.
class ZtType {
 public:
  // Leaves the name empty and declares no fields, so FieldIndex gives -1 for every name. This is
  // the same state that the shared empty type shows.
  ZtType() = default;
  // The views are copied into strings the type owns, so they need to be valid only during the
  // call. The order given here becomes both the wire order and the index of each value in a
  // ZtData; moving a name inside a declaration changes the protocol.
  ZtType(std::string_view name, const std::vector<std::string_view>& fieldNames);

  // The reference is good for as long as the type lives. For types in the process-wide vocabulary
  // that covers normal use, but a type in a private list goes away with that list.
  const std::string& Name() const { return name_; }
  const std::vector<std::string>& FieldNames() const { return fieldNames_; }
  // Converted to int so that it can be compared with FieldIndex, whose -1 would turn into a huge
  // number in an unsigned comparison.
  int FieldCount() const { return static_cast<int>(fieldNames_.size()); }
  // Index of the field whose name equals `name` without regard to case;
  // -1 when the type declares none.
  int FieldIndex(std::string_view name) const;

 private:
  std::string name_;
  // A name's position here is its field index. With the fields ip and port, FieldIndex("PORT") is
  // 1, and a message of that type keeps its port text in Values()[1].
  std::vector<std::string> fieldNames_;
};

// The vocabulary: the request types and the answer types. Names are unique
// within each list; look-ups ignore case and, for a name no type bears,
// give one shared empty type (no name, no fields) that belongs to no list.
class ZtTypeList {
 public:
  // Adding the built-in types is left to the two private methods below, which code outside the
  // class cannot call; other code can extend a list of its own through the public Add methods.
  ZtTypeList();
  // Messages point at types inside one particular list. A copy would hold equal types at other
  // addresses, and messages made from the original would still depend on the original's lifetime.
  // Declaring this also keeps the compiler from supplying a move.
  ZtTypeList(const ZtTypeList&) = delete;
  // Assigning over a list would replace or destroy types that existing messages still point at.
  ZtTypeList& operator=(const ZtTypeList&) = delete;

  // Not reachable through TheTypeList(), which hands out a const reference, so the shared
  // vocabulary stays fixed. On a list of one's own, add types before other threads read it, as the
  // list has no lock. The caller must also keep names unique, counting names that differ only in
  // case as equal.
  void AddRequestType(std::string_view name, const std::vector<std::string_view>& fieldNames);
  // Kept apart from the request types so that a command can use one name for both directions and
  // still declare different fields for each.
  void AddAnswerType(std::string_view name, const std::vector<std::string_view>& fieldNames);

  // Gives a reference in every case, so there is no null to test. A caller learns that a command
  // is unknown from an empty Name(); going on without that check yields a message that silently
  // drops what is set.
  const ZtType& FindRequestType(std::string_view name) const;
  // An empty result does not prove that the command is unknown: a request type may have no answer
  // type of its own, so test the request list for that.
  const ZtType& FindAnswerType(std::string_view name) const;

  // This is the list itself and not a copy. Going through it with a reference keeps the addresses
  // that messages rely on, whereas copying an element makes a separate type with its own lifetime.
  const std::deque<ZtType>& RequestTypes() const { return requestTypes_; }
  const std::deque<ZtType>& AnswerTypes() const { return answerTypes_; }

  // Static because a default-made ZtData needs it without having a list at hand. Messages keep its
  // address, so the one object has to outlive them.
  static const ZtType& EmptyType();

 private:
  void AddRequestTypes();
  void AddAnswerTypes();

  // A deque keeps every type at its address while types are added, so
  // messages may hold plain references.
  std::deque<ZtType> requestTypes_;
  // Must stay a container that does not move its elements when it grows. With a vector, adding a
  // type could reallocate the storage and leave the type_ of earlier messages pointing at freed
  // memory.
  std::deque<ZtType> answerTypes_;
};

// The process-wide vocabulary, built on first use and read-only afterwards,
// so any thread may use it without a lock.
const ZtTypeList& TheTypeList();

// One message: a reference to its type and one text per declared field,
// all empty at creation.
class ZtData {
 public:
  // Passing the shared empty type on means that type_ has a target even here, so the accessors
  // need no null check. The message holds no values and cannot gain fields later except by
  // assigning another message to it.
  ZtData() : ZtData(ZtTypeList::EmptyType()) {}
  // Keeps the address of the type and does not copy it, so the type must outlive the message. A
  // temporary ZtType would bind to this parameter but be gone after the statement. Being explicit,
  // it also stops a type from turning into a message unnoticed in a call.
  explicit ZtData(const ZtType& type);
  // Looks the type up in TheTypeList()'s request list when `isRequest`,
  // else in its answer list.
  ZtData(std::string_view typeName, bool isRequest);
  // For a list other than the process-wide one, which then has to outlive the message. An unknown
  // name is not an error here: the message takes the empty type, and TypeName() is empty.
  ZtData(const ZtTypeList& list, std::string_view typeName, bool isRequest);

  const ZtType& Type() const { return *type_; }
  const std::string& TypeName() const { return type_->Name(); }
  // Values stand in the order of Type().FieldNames(), so the two can be walked together by index.
  // The access is read-only, which keeps the number of values tied to the type; changes go through
  // SetValue.
  const std::vector<std::string>& Values() const { return values_; }

  // The sure way to tell a missing field from one whose text happens to be "notFound", since
  // GetValue returns the same text for both.
  bool HasField(std::string_view field) const { return type_->FieldIndex(field) >= 0; }
  // The field's value, or "notFound" when the type declares no such field.
  std::string GetValue(std::string_view field) const;
  // Ignored when the type declares no such field.
  void SetValue(std::string_view field, std::string_view value);

 private:
  // A pointer and not a reference member, so that messages can be assigned. Assignment copies it
  // together with values_, which keeps the texts matched to the right type.
  const ZtType* type_;
  // Holds one entry for each field of type_, at the same index; code that changes one member must
  // change the other with it. Moving from a message empties this vector but leaves type_ in place,
  // so give the source a new value before using it again.
  std::vector<std::string> values_;
};

}  // namespace ky
