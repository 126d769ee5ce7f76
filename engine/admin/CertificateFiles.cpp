/*
 * Turns an administrator's request into a private key file plus either a self-signed certificate
 * or a signing request. Both target paths are resolved first, then held against the engine's own
 * files, and only then passed to the routine that creates them. That check compares folders in
 * canonical form and the last path component by name. Whichever way a request fails, the caller
 * gets false with the reason in `error`, and the same reason goes to stderr.
 */
#include "engine/admin/CertificateFiles.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "common/SelfSignedCertificate.h"
#include "engine/admin/AdminServer.h"
#include "engine/service/DataFolder.h"
#include "engine/auth/HostAccounts.h"
#include "platform/ProgramFolder.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

// The canonical path of an existing folder ("" when it has none).
std::string CanonicalFolder(const std::string& folder) {
  // Given a null buffer, realpath allocates the result with malloc, so it must be released with
  // free, not delete.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(folder.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}

bool IsOwnName(std::string_view name) {
  if (SameText(name, "Ky.ini") || IsIniSaveLeftover(name)) return true;
  // The prefix takes 5 characters and the suffix 4, so a length above 9 demands at least one
  // between them: "Ky - a.ini" (10) matches, "Ky - .ini" (9) does not. It also keeps `size() - 4`
  // from wrapping on short names.
  if (name.size() > 9 && SameText(name.substr(0, 5), "Ky - ") && SameText(name.substr(name.size() - 4), ".ini")) {
    return true;
  }
  for (std::string_view own : {kAccountsFileName, std::string_view(DataFolderLock::kLockFileName),
                               kAdminCertificateFile, kAdminPrivateKeyFile}) {
    if (name == own) return true;
  }
  return false;
}

void LogRefusal(const std::string& error) {
  std::fprintf(stderr, "KyEngine: no certificate files were written: %s\n", error.c_str());
}

}  // namespace

bool IsEngineOwnFile(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "Ky.ini" gives ".", "/Ky.ini" gives "/", and "/a/b.pem" gives "/a".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string dataFolder = CanonicalFolder(GetProgramFolder());
  // Without the empty test, two folders that cannot be resolved would both be "" and compare
  // equal.
  return !dataFolder.empty() && CanonicalFolder(folder) == dataFolder &&
         IsOwnName(slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1));
}

bool MakeCertificateFiles(const ZtData& request, CertificateFileKind kind, int validityDays, CertificateFiles& files,
                          std::string& error) {
  files.keyFile = ResolveDataPath(request.GetValue(zt::privateKey));
  files.certFile = ResolveDataPath(request.GetValue(zt::certFile));
  // Both paths are checked before anything is created, so a refused certificate path leaves no new
  // key behind.
  for (const std::string* path : {&files.keyFile, &files.certFile}) {
    if (IsEngineOwnFile(*path)) {
      error = *path + " is one of the engine's own files; it is left as it is";
      LogRefusal(error);
      return false;
    }
  }
  bool made = false;
  try {
    // A size that is no number, or a small one, gives the smallest size
    // accepted (2048 bits).
    made = kind == CertificateFileKind::SelfSigned
               ? CreateSelfSignedCertificate(files.keyFile, files.certFile, request.GetValue(zt::keySize),
                                             request.GetValue(zt::countryCode), request.GetValue(zt::state),
                                             request.GetValue(zt::city), request.GetValue(zt::organization),
                                             request.GetValue(zt::organizationUnit),
                                             request.GetValue(zt::commonName), request.GetValue(zt::contactEmail),
                                             error, validityDays)
               : CreateCertificateRequest(files.keyFile, files.certFile, request.GetValue(zt::keySize),
                                          request.GetValue(zt::countryCode), request.GetValue(zt::state),
                                          request.GetValue(zt::city), request.GetValue(zt::organization),
                                          request.GetValue(zt::organizationUnit), request.GetValue(zt::commonName),
                                          request.GetValue(zt::contactEmail), error);
  } catch (const std::exception& e) {
    // An exception ends as an ordinary failure, logged below like a false return.
    error = e.what();
    made = false;
  }
  if (!made) LogRefusal(error);
  return made;
}

}  // namespace ky
