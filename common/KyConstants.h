// Named texts shared by the engine and the administration program: product
// names, ini sections and keys that several units read and write, and the
// fixed names of the default rule, the anonymous user and the login path.
#pragma once

#include <string_view>

namespace ky {

inline constexpr std::string_view kAgentName = "Brantlow Vemt/KyProxy";
inline constexpr std::string_view kProductVersion = "3.0.1R";
// The same digits open kProductVersion and close kProductTitle as separate literals, so a version
// change has to touch all three.
inline constexpr std::string_view kProductShortVersion = "3.0";
inline constexpr std::string_view kProductName = "Brantlow Ky Proxy Server";
inline constexpr std::string_view kProductTitle = "Brantlow Ky Proxy Server 3.0";
inline constexpr std::string_view kServiceName = "KyService";

// ini sections
inline constexpr std::string_view kServerDataSection = "ServerData";
// The stored text is shorter than the constant's name; a section headed ContentProxyServerData
// would be a different one.
inline constexpr std::string_view kContentProxyServerDataSection = "CProxyServerData";

// ini keys
inline constexpr std::string_view kCacheSizeKey = "CacheSize";
inline constexpr std::string_view kWebServerPortKey = "WebServerPort";
// The key ends in 65, which the constant's name does not show. Dropping the digits would name
// another entry, and values already saved under this key would no longer be found.
inline constexpr std::string_view kWebServerConnectionsKey = "WebServerConnections65";
inline constexpr std::string_view kUserSetHTTPServerIPKey = "UserSetHTTPServerIP";
inline constexpr std::string_view kRunWebServerNextTimeKey = "RunWebServerNextTime";
inline constexpr std::string_view kScreenLoggingEnabledKey = "ScreenLoggingEnabled";
inline constexpr std::string_view kFileLoggingEnabledKey = "FileLoggingEnabled";
inline constexpr std::string_view kLogFileRotationDayKey = "LogFileRotationDay";
inline constexpr std::string_view kLogFileRotationHourKey = "LogFileRotationHour";
inline constexpr std::string_view kLogCounterKey = "LogCounter";
inline constexpr std::string_view kLogFieldKey = "LogField";
inline constexpr std::string_view kHTTPLogFileKey = "HTTPLogFile";
inline constexpr std::string_view kHTTPLogFileELFFKey = "HTTPLogFileELFF";
inline constexpr std::string_view kHTTPLogModeKey = "HTTPLogMode";
inline constexpr std::string_view kWebServerError401AnswerKey = "WebServerError401Answer";
inline constexpr std::string_view kWebServerError403AnswerKey = "WebServerError403Answer";
inline constexpr std::string_view kWebServerError404AnswerKey = "WebServerError404Answer";
inline constexpr std::string_view kWebServerError407AnswerKey = "WebServerError407Answer";
inline constexpr std::string_view kWebServerError501AnswerKey = "WebServerError501Answer";

// fixed names
inline constexpr std::string_view kDefaultRuleUrl = "*://Default";
inline constexpr std::string_view kGuestUserName = "Guest";
// The text has capitals, so a path that went through QuickLowerCase no longer equals it byte for
// byte.
inline constexpr std::string_view kHTMLAuthLoginPath = "/HTMLAuthLogin.do";

}  // namespace ky
