// The key and certificate (or signing request) files that the commands
// CREATE_ADMIN_CERTIFICATE, CREATE_CERTIFICATE and CREATE_CSR make where the
// administrator names them (relative names in the data folder). The engine's
// own files are never written over (its settings, accounts, lock and the
// administration server's certificate and key made in the data folder), nor
// is anything but a PEM file of the same kind (SelfSignedCertificate.h); a
// refusal or failure is logged with its reason.
#pragma once

#include <string>

#include "common/ZtTypes.h"

namespace ky {

struct CertificateFiles {
  std::string keyFile;   // resolved in the data folder
  std::string certFile;  // the certificate or the request, resolved alike
};

enum class CertificateFileKind { SelfSigned, SigningRequest };

// Makes the files the request's fields describe (subject, keySize,
// certFile, privateKey). False with `error` set, and logged, when nothing
// was written.
bool MakeCertificateFiles(const ZtData& request, CertificateFileKind kind, int validityDays, CertificateFiles& files,
                          std::string& error);

// True for a file in the data folder itself that the engine keeps: Ky.ini
// and the listeners' ini files (with a save's temporary files), the
// accounts, the folder's lock, and the administration certificate and key
// made at first start.
bool IsEngineOwnFile(const std::string& path);

}  // namespace ky
