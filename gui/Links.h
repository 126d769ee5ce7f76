// Web and mail addresses the program opens for the user.
#pragma once

#include <string_view>

namespace ky {

inline constexpr std::string_view kHelpPageUrl = "https://brantlow.example/kyproxy/help/";
inline constexpr std::string_view kCompanySiteUrl = "https://brantlow.example/";
inline constexpr std::string_view kProductSiteUrl = "https://brantlow.example/kyproxy/";
inline constexpr std::string_view kBugReportUrl = "mailto:support@brantlow.example?subject=Ky%20Proxy%20Server%20bug%20report";
inline constexpr std::string_view kFeedbackUrl = "mailto:support@brantlow.example?subject=Ky%20Proxy%20Server%20feedback";

}  // namespace ky
