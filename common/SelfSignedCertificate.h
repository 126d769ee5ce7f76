// Makes an RSA key pair and a self-signed certificate for an HTTPS listener
// (a site or the administration server) without outside tools, and writes
// both as PEM files.
#pragma once

#include <string>
#include <string_view>

namespace ky {

// Keys shorter than this (and sizes that are not numbers) are raised to it.
inline constexpr int kMinimumCertificateKeyBits = 2048;

// Writes an unencrypted PEM private key to keyFile (mode 0600) and the
// certificate to certFile (0644), both whole or neither: a name that holds
// anything but a regular PEM file of the same kind (a link, a folder,
// settings, a certificate where the key goes) is left as it is and the
// call fails; each file is written to a temporary file and renamed into
// place, and when the certificate cannot be put in place the key gets its
// former content back. The certificate is
// X.509 version 3, signed with SHA-256, with a random serial, valid from now
// for validityDays days, subject = issuer = CN, C, ST, L, O, OU, emailAddress
// (empty entries left out, entries the library refuses missing) and the
// common name as subjectAltName. On failure errorText receives the reason
// and the result is false. On success errorText is left untouched.
bool CreateSelfSignedCertificate(const std::string& keyFile, const std::string& certFile, int keyBits,
                                 std::string_view country, std::string_view state, std::string_view locality,
                                 std::string_view organisation, std::string_view organisationalUnit,
                                 std::string_view commonName, std::string_view email, std::string& errorText,
                                 int validityDays);

// The same with the key size as the administration command sends it.
bool CreateSelfSignedCertificate(const std::string& keyFile, const std::string& certFile, std::string_view keyBits,
                                 std::string_view country, std::string_view state, std::string_view locality,
                                 std::string_view organisation, std::string_view organisationalUnit,
                                 std::string_view commonName, std::string_view email, std::string& errorText,
                                 int validityDays);

// A new RSA key (keyBits as the administration command sends it, at least
// 2048) and a PEM certificate signing request for it (SHA-256) with the
// subject as above, written as above to keyFile and requestFile.
bool CreateCertificateRequest(const std::string& keyFile, const std::string& requestFile, std::string_view keyBits,
                              std::string_view country, std::string_view state, std::string_view locality,
                              std::string_view organisation, std::string_view organisationalUnit,
                              std::string_view commonName, std::string_view email, std::string& errorText);

}  // namespace ky
