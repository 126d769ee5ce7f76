// The engine certificates this user trusted, one SHA-256 fingerprint per host
// and port, kept in "KyGUI.ini". The first connection to a host and port asks
// the user; a later one with another certificate is refused.
#pragma once

#include <QByteArray>
#include <string>

class QSslCertificate;

namespace ky {

inline constexpr std::string_view kCertificatePinsSection = "Trusted Certificates";

// "AB:CD:..." of the certificate's SHA-256 digest (as openssl x509 -fingerprint).
std::string CertificateFingerprint(const QSslCertificate& certificate);

// Empty when none is kept for that host and port.
std::string LoadPinnedFingerprint(const std::string& host, const std::string& port);
// Stores and writes the file; false when the host text cannot be a key.
bool SavePinnedFingerprint(const std::string& host, const std::string& port, const std::string& fingerprint);
void RemovePinnedFingerprint(const std::string& host, const std::string& port);
// After this program had the engine take another certificate: the next
// changed one on that host and port is asked about once, not refused.
void ExpectCertificateChange(const std::string& host, const std::string& port);
// True once per expectation.
bool TakeExpectedCertificateChange(const std::string& host, const std::string& port);

}  // namespace ky
