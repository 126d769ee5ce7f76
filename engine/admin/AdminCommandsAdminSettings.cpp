// The administration server's own settings: address and ports, password,
// TLS settings and a self-signed certificate for it.
#include "common/RecordTexts.h"
#include "engine/admin/AdminCommands.h"
#include "engine/admin/AdminFields.h"
#include "engine/admin/AdminServer.h"
#include "engine/admin/CertificateFiles.h"
#include "platform/NumericAddress.h"

namespace ky {

namespace {

// Turns administration requests into calls on AdminServer and writes the outcome into the answer.
// Each handler takes the server, the request and the answer; the table at the end pairs it with
// its command word, and AdminSettingsCommands hands that table out. Texts bound for the TLS
// settings pass IsStorableText first, so a value that would break a line of Ky.ini is refused
// before a setting changes. Nothing is kept here between calls: what lasts lives in the
// AdminServer.
constexpr int kCertificateDays = 365;

// Checked and stored here, applied after the answer has been sent, when
// the listeners restart on the new values.
void ChangeAdminSettings(AdminServer& server, const ZtData& request, ZtData& answer) {
  const std::string address = request.GetValue(zt::ip);
  const std::string port = request.GetValue(zt::listeningPort);
  const std::string securePort = request.GetValue(zt::secureServerPort);
  // A port must be plain digits from 1 to 65535, so "0", "65536" and an empty field all end in
  // "false". One bad value refuses the whole request, so the address and ports are not changed in
  // part.
  if (!IsNumericAddress(address, AddressFamilies::kIPv4) || !IsAdminPort(port) || !IsAdminPort(securePort)) {
    answer.SetValue(zt::result, zt::kFalse);
    return;
  }
  answer.SetValue(zt::result, BoolText(server.ChangeListenerSettings(address, port, securePort)));
}

void ChangeAdminPassword(AdminServer& server, const ZtData& request, ZtData& answer) {
  answer.SetValue(zt::result, BoolText(server.SetPassword(request.GetValue(zt::adminPassword))));
}

void GetAdminEncryptionSettings(AdminServer& server, const ZtData&, ZtData& answer) {
  AnswerTlsTexts(server.GetEncryptionSettings(), answer);
}

void SetAdminEncryptionSettings(AdminServer& server, const ZtData& request, ZtData& answer) {
  AdminServer::EncryptionSettings settings;
  settings.CertFile = request.GetValue(zt::certFile);
  settings.PrivateKey = request.GetValue(zt::privateKey);
  // The complement is what must be storable: byte 0xF5 turns into 0x0A, a line feed, and 0xFF into
  // 0, so a pass phrase holding either is refused, while a line feed in the phrase itself turns
  // into 0xF5 and passes.
  settings.PassPhrase = request.GetValue(zt::passphrase);
  settings.CAFile = request.GetValue(zt::caFile);
  settings.CAPath = request.GetValue(zt::caPath);
  settings.AcceptedHosts = request.GetValue(zt::acceptedHosts);
  // Ky.ini holds the pass phrase byte-complemented: it may not turn into a
  // line end there either.
  if (!IsStorableText(settings.CertFile) || !IsStorableText(settings.PrivateKey) ||
      !IsStorableText(ScrambleText(settings.PassPhrase)) || !IsStorableText(settings.CAFile) ||
      !IsStorableText(settings.CAPath) || !IsStorableText(settings.AcceptedHosts)) {
    answer.SetValue(zt::result, zt::kFalse);
    return;
  }
  answer.SetValue(zt::result, BoolText(server.SetEncryptionSettings(settings)));
}

void CreateAdminCertificate(AdminServer& server, const ZtData& request, ZtData& answer) {
  const std::string certFile = request.GetValue(zt::certFile);
  const std::string keyFile = request.GetValue(zt::privateKey);
  const bool assign = TextToBool(request.GetValue(zt::assignCertToServer));
  std::string error;
  bool ok = false;
  CertificateFiles made;
  // The names have to fit in Ky.ini only when the new files are to become the server's own;
  // otherwise the settings are not touched.
  if (assign && (!IsStorableText(certFile) || !IsStorableText(keyFile))) {
    error = "The file names cannot be stored in the settings.";
  } else {
    ok = MakeCertificateFiles(request, CertificateFileKind::SelfSigned, kCertificateDays, made, error);
  }
  if (ok && assign) {
    // Starts from the current settings, so the pass phrase, CA texts and accepted hosts keep their
    // values and only the two file names are replaced.
    AdminServer::EncryptionSettings settings = server.GetEncryptionSettings();
    settings.CertFile = certFile;
    settings.PrivateKey = keyFile;
    ok = server.SetEncryptionSettings(settings);
    if (ok) {
      // The HTTPS listener restarts on its own port with the new
      // certificate once this answer has been sent.
      server.SetPendingSecurePort(server.HttpsPort());
    } else {
      error = "The settings could not be saved.";
    }
  }
  // "false" also covers a certificate that was made but whose settings could not be saved;
  // errorMessage tells the cases apart.
  answer.SetValue(zt::result, BoolText(ok));
  answer.SetValue(zt::errorMessage, ok ? std::string() : error);
}

constexpr AdminCommand kAdminSettingsCommands[] = {
    {zt::CHANGE_ADMIN_SETTINGS, ChangeAdminSettings, OwnFiles::kKept},
    {zt::CHANGE_ADMIN_PASSWORD, ChangeAdminPassword, OwnFiles::kKept},
    {zt::GET_ADMIN_ENCRYPTION_SETTINGS, GetAdminEncryptionSettings, OwnFiles::kKept},
    {zt::SET_ADMIN_ENCRYPTION_SETTINGS, SetAdminEncryptionSettings, OwnFiles::kChanged},
    {zt::CREATE_ADMIN_CERTIFICATE, CreateAdminCertificate, OwnFiles::kChanged},
};

}  // namespace

std::span<const AdminCommand> AdminSettingsCommands() { return kAdminSettingsCommands; }

}  // namespace ky
