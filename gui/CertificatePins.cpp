/*
 * Keeps trusted fingerprints in the GUI's ini file and, apart from them, an in-memory set of
 * endpoints whose certificate is about to change. Both use the same key for an endpoint, so a pin
 * and an expectation for it can be matched; the set is gone when the program ends.
 */
#include "gui/CertificatePins.h"

#include <QCryptographicHash>
#include <QSslCertificate>
#include <set>
#include <stdexcept>

#include "gui/GuiHelpers.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {
// Host names ignore case, so "Proxy.Local" and "proxy.local" with port "443" share the key
// "proxy.local:443".
std::string PinKey(const std::string& host, const std::string& port) { return LowerCase(host) + ":" + port; }

std::set<std::string>& ExpectedChanges() {
  static std::set<std::string> keys;
  return keys;
}
}  // namespace

void ExpectCertificateChange(const std::string& host, const std::string& port) {
  ExpectedChanges().insert(PinKey(host, port));
}

bool TakeExpectedCertificateChange(const std::string& host, const std::string& port) {
  // Erasing returns 1 or 0 for a set, so the question itself uses the expectation up.
  return ExpectedChanges().erase(PinKey(host, port)) > 0;
}

std::string CertificateFingerprint(const QSslCertificate& certificate) {
  return certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper().toStdString();
}

std::string LoadPinnedFingerprint(const std::string& host, const std::string& port) {
  GuiIniFileAccess access;
  return access.File().ReadString(kCertificatePinsSection, PinKey(host, port), "");
}

bool SavePinnedFingerprint(const std::string& host, const std::string& port, const std::string& fingerprint) {
  GuiIniFileAccess access;
  try {
    access.File().WriteString(kCertificatePinsSection, PinKey(host, port), fingerprint);
  } catch (const std::invalid_argument&) {
    // Nothing has reached the disk at this point.
    return false;
  }
  WriteGuiIniFile(access.File());
  return true;
}

void RemovePinnedFingerprint(const std::string& host, const std::string& port) {
  GuiIniFileAccess access;
  access.File().DeleteKey(kCertificatePinsSection, PinKey(host, port));
  WriteGuiIniFile(access.File());
}

}  // namespace ky
