// The HTML-form login of a site's rules of types 5 and 6. A request that
// carries no valid login gets the rule's form (200); the form posts user
// and password to ".../HTMLAuthLogin.do?<return path>"; the pair is checked
// against the rule's users (type 5) or the host's accounts through PAM
// (type 6, on PAM's own threads: the request is suspended meanwhile and
// resumes on this loop). A right pair gets a redirect to the return path
// with the login cookie, a wrong one the form again. The cookie holds an
// opaque token bound to the rule (FormLogin.h); the posted body is wiped
// once read and the password is never kept or logged.
#include <openssl/crypto.h>

#include "engine/http/LocalAnswerPages.h"
#include "engine/auth/PamAccountCheck.h"
#include "engine/reverse_proxy/ReverseProxy.h"
#include "engine/reverse_proxy/ReverseProxyClientClass.h"
#include "engine/reverse_proxy/ReverseProxyThread.h"
#include "platform/SysUtils.h"

namespace ky {

std::string ReverseProxyClientClass::LoginScope() const {
  return rule_ == nullptr ? std::string() : IntToStr(authType_) + " " + rule_->GetRuleURL();
}

// A login body is small: a larger one is refused before it is read, and
// the connection ends with the answer.
void ReverseProxyClientClass::TakeLoginPost() {
  WriteTraceLine();
  if (request_.BodyExpected > static_cast<int64_t>(kMaxLoginBodySize)) {
    AnswerRequestError(400, "");
    return;
  }
  TakeRequestBody([this] { CheckLoginForm(); });
}

void ReverseProxyClientClass::CheckLoginForm() {
  LoginFormFields fields = ParseLoginForm(takenBody_);
  WipeTakenBody();
  loginUser_ = std::move(fields.user);
  if (authType_ != kAuthFormAccounts) {
    const bool valid = rule_ != nullptr && rule_->Users().Check(loginUser_, fields.password);
    OPENSSL_cleanse(fields.password.data(), fields.password.size());
    AnswerLoginResult(valid);
    return;
  }
  const ResumeTicket ticket = SuspendRequest([this](int64_t valid) { AnswerLoginResult(valid != 0); });
  PamAccountCheck::Engine().ValidateHostAccount(loginUser_, std::move(fields.password),
                                                   [ticket](bool valid) { PostResume(ticket, valid ? 1 : 0); });
}

void ReverseProxyClientClass::AnswerLoginResult(bool valid) {
  if (!valid) {
    AnswerLoginForm();
    return;
  }
  request_.UserName = loginUser_;
  request_.UserAdmitted = true;
  ClientAuthenticator& authenticator = listener_.Site().Authenticator();
  AnswerLoginRedirect(authenticator.LoginTokens().Issue(loginUser_, LoginScope(), authenticator.Now()));
}

// The login form: the rule's page file, or an empty page when it has none.
void ReverseProxyClientClass::AnswerLoginForm() {
  if (CannotAnswer()) return;
  std::string page, type;
  if (rule_ == nullptr || !ReadPageFile(rule_->GetAuthHTMLFormPath(), page, type)) {
    // No form page of the administrator's (the default file is made by
    // nobody): ours, returning to where the client was going, or after a
    // wrong pair, to where that login was to return.
    std::string returnPath;
    if (IsLoginFormPath(authType_, Path)) {
      returnPath = LoginReturnPath(Params);
    } else {
      returnPath = Path;
      if (!Params.empty()) returnPath.append("?").append(Params);
    }
    page = BuiltInLoginForm(rulePathPrefix_, returnPath);
  }
  SendLocalAnswer("200 Ok", std::move(page), "text/html", "");
}

// Back to where the form came from, which is only ever a path of this site.
void ReverseProxyClientClass::AnswerLoginRedirect(const std::string& token) {
  if (CannotAnswer()) return;
  const std::string lines =
      "Location: " + LoginReturnPath(Params) + "\r\n" + LoginCookieLine(token, rulePathPrefix_, https_);
  SendLocalAnswer("302 Redirecting..", std::string(), {}, lines);
}

}  // namespace ky
