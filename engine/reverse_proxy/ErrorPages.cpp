// Site configuration: the files that replace the built-in 401, 403, 404 and
// 501 answers. Paths are kept as given; a connection falls back to its
// built-in page when the path is empty or names no file.
#include <exception>

#include "common/KyConstants.h"
#include "engine/core/IniFileCache.h"
#include "engine/core/IniSettingTable.h"
#include "engine/reverse_proxy/ReverseProxyPermissions.h"

namespace ky {

namespace {

struct ErrorPageValues {
  std::string Page401;
  std::string Page403;
  std::string Page404;
  std::string Page501;
};

const IniSetting<ErrorPageValues> kErrorPageSettings[] = {
    {kWebServerError401AnswerKey, &ErrorPageValues::Page401, ""},
    {kWebServerError403AnswerKey, &ErrorPageValues::Page403, ""},
    {kWebServerError404AnswerKey, &ErrorPageValues::Page404, ""},
    {kWebServerError501AnswerKey, &ErrorPageValues::Page501, ""},
};

}  // namespace

std::string ReverseProxyPermissions::GetError401Page() const {
  std::lock_guard<std::mutex> guard(errorAnswerLock_);
  return error401Page_;
}

std::string ReverseProxyPermissions::GetError403Page() const {
  std::lock_guard<std::mutex> guard(errorAnswerLock_);
  return error403Page_;
}

std::string ReverseProxyPermissions::GetError404Page() const {
  std::lock_guard<std::mutex> guard(errorAnswerLock_);
  return error404Page_;
}

std::string ReverseProxyPermissions::GetError501Page() const {
  std::lock_guard<std::mutex> guard(errorAnswerLock_);
  return error501Page_;
}

void ReverseProxyPermissions::SetError401Page(std::string path) {
  std::lock_guard<std::mutex> guard(errorAnswerLock_);
  error401Page_ = std::move(path);
}

void ReverseProxyPermissions::SetError403Page(std::string path) {
  std::lock_guard<std::mutex> guard(errorAnswerLock_);
  error403Page_ = std::move(path);
}

void ReverseProxyPermissions::SetError404Page(std::string path) {
  std::lock_guard<std::mutex> guard(errorAnswerLock_);
  error404Page_ = std::move(path);
}

void ReverseProxyPermissions::SetError501Page(std::string path) {
  std::lock_guard<std::mutex> guard(errorAnswerLock_);
  error501Page_ = std::move(path);
}

void ReverseProxyPermissions::LoadErrorPages() {
  ErrorPageValues values;
  try {
    IniFileHandle ini(siteName_, "1");
    if (ini.get() == nullptr) return;
    ReadIniSettings<ErrorPageValues>(*ini, SiteSectionName(), kErrorPageSettings, values);
  } catch (const std::exception&) {
    return;
  }
  SetError401Page(std::move(values.Page401));
  SetError403Page(std::move(values.Page403));
  SetError404Page(std::move(values.Page404));
  SetError501Page(std::move(values.Page501));
}

void ReverseProxyPermissions::SaveErrorPages() {
  const ErrorPageValues values{GetError401Page(), GetError403Page(), GetError404Page(), GetError501Page()};
  try {
    IniFileHandle ini(siteName_, "1");
    if (ini.get() == nullptr) return;
    WriteIniSettings<ErrorPageValues>(*ini, SiteSectionName(), kErrorPageSettings, values);
    ini->UpdateFile();
  } catch (const std::exception&) {
  }
}

}  // namespace ky
