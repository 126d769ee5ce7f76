#include "common/SelfSignedCertificate.h"

#include <cerrno>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <span>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/HexText.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

struct PkeyCtxFree { void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); } };
struct PkeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct X509Free { void operator()(X509* p) const { X509_free(p); } };
struct X509ReqFree { void operator()(X509_REQ* p) const { X509_REQ_free(p); } };
struct BioFree { void operator()(BIO* p) const { BIO_free(p); } };
struct BnFree { void operator()(BIGNUM* p) const { BN_free(p); } };
struct GeneralNamesFree { void operator()(GENERAL_NAMES* p) const { GENERAL_NAMES_free(p); } };

constexpr int kSerialBits = 128;

EVP_PKEY* GenerateRsaKey(EVP_PKEY_CTX* ctx, int bits) {
  std::unique_ptr<BIGNUM, BnFree> exponent(BN_new());
  if (!exponent || BN_set_word(exponent.get(), RSA_F4) != 1) return nullptr;
  if (EVP_PKEY_keygen_init(ctx) <= 0) return nullptr;
  if (EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits) <= 0) return nullptr;
  if (EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, exponent.get()) <= 0) return nullptr;
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_keygen(ctx, &key) <= 0) return nullptr;
  return key;
}

// A random positive serial, so that two certificates of one issuer name
// never share one (clients reject such pairs).
bool SetRandomSerial(X509* cert) {
  std::unique_ptr<BIGNUM, BnFree> serial(BN_new());
  if (!serial || BN_rand(serial.get(), kSerialBits, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1) return false;
  if (BN_is_zero(serial.get()) && BN_one(serial.get()) != 1) return false;
  return BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) != nullptr;
}

void AddNameEntry(X509_NAME* name, const char* field, std::string_view value) {
  if (value.empty()) return;
  // A value the library refuses (a country that is not two letters, an
  // e-mail outside ASCII) is left out; the certificate is still useful.
  X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC, reinterpret_cast<const unsigned char*>(value.data()),
                             static_cast<int>(value.size()), -1, 0);
  ERR_clear_error();
}

// Clients match the host name against subjectAltName only, so the common
// name is repeated there: as an IP address when it is a numeric address,
// otherwise as a DNS name when it is printable ASCII without blanks.
bool AddSubjectAltName(X509* cert, std::string_view commonName) {
  if (commonName.empty()) return true;
  const std::string text(commonName);
  unsigned char address[16];
  int addressLength = 0;
  if (text.find('\0') == std::string::npos) {
    if (inet_pton(AF_INET, text.c_str(), address) == 1)
      addressLength = 4;
    else if (inet_pton(AF_INET6, text.c_str(), address) == 1)
      addressLength = 16;
  }
  if (addressLength == 0) {
    for (unsigned char c : commonName)
      if (c <= 0x20 || c >= 0x7f) return true;
  }

  std::unique_ptr<GENERAL_NAMES, GeneralNamesFree> names(sk_GENERAL_NAME_new_null());
  if (!names) return false;
  GENERAL_NAME* entry = GENERAL_NAME_new();
  if (!entry) return false;
  ASN1_STRING* value = addressLength != 0 ? ASN1_OCTET_STRING_new() : ASN1_IA5STRING_new();
  const bool valueSet = value != nullptr &&
                        (addressLength != 0 ? ASN1_STRING_set(value, address, addressLength)
                                            : ASN1_STRING_set(value, text.data(), static_cast<int>(text.size()))) == 1;
  if (!valueSet) {
    ASN1_STRING_free(value);
    GENERAL_NAME_free(entry);
    return false;
  }
  GENERAL_NAME_set0_value(entry, addressLength != 0 ? GEN_IPADD : GEN_DNS, value);
  if (sk_GENERAL_NAME_push(names.get(), entry) == 0) {
    GENERAL_NAME_free(entry);
    return false;
  }
  return X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) == 1;
}

void FillName(X509_NAME* name, std::string_view country, std::string_view state, std::string_view locality,
              std::string_view organisation, std::string_view organisationalUnit, std::string_view commonName,
              std::string_view email) {
  AddNameEntry(name, "CN", commonName);
  AddNameEntry(name, "C", country);
  AddNameEntry(name, "ST", state);
  AddNameEntry(name, "L", locality);
  AddNameEntry(name, "O", organisation);
  AddNameEntry(name, "OU", organisationalUnit);
  AddNameEntry(name, "emailAddress", email);
}

bool FillCertificate(X509* cert, EVP_PKEY* key, std::string_view country, std::string_view state,
                     std::string_view locality, std::string_view organisation, std::string_view organisationalUnit,
                     std::string_view commonName, std::string_view email, int validityDays) {
  if (X509_set_version(cert, X509_VERSION_3) != 1) return false;
  if (!SetRandomSerial(cert)) return false;
  // One "now" for both ends, so a validity of 0 days gives equal times.
  const time_t now = std::time(nullptr);
  if (ASN1_TIME_set(X509_getm_notBefore(cert), now) == nullptr) return false;
  if (ASN1_TIME_adj(X509_getm_notAfter(cert), now, validityDays, 0) == nullptr) return false;
  if (X509_set_pubkey(cert, key) != 1) return false;

  X509_NAME* name = X509_get_subject_name(cert);
  FillName(name, country, state, locality, organisation, organisationalUnit, commonName, email);
  if (X509_set_issuer_name(cert, name) != 1) return false;
  return AddSubjectAltName(cert, commonName);
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool FailCertificate(std::string& errorText, std::string text) {
  errorText = std::move(text);
  // Nothing of this attempt may linger in the thread's queue and confuse the
  // next TLS call made on it.
  ERR_clear_error();
  return false;
}

// A new RSA key of keyBits, at least kMinimumCertificateKeyBits.
bool NewRsaKey(int keyBits, std::unique_ptr<EVP_PKEY, PkeyFree>& key, std::string& errorText) {
  if (keyBits < kMinimumCertificateKeyBits) keyBits = kMinimumCertificateKeyBits;
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> keyContext(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!keyContext) return FailCertificate(errorText, "Could not create key object");
  key.reset(GenerateRsaKey(keyContext.get(), keyBits));
  if (!key) return FailCertificate(errorText, "Failed to assign rsa key to key object");
  return true;
}

// PEM text made by `write` (an OpenSSL PEM writer answering 1 on success);
// a key goes through secure memory.
template <class Writer>
bool PemText(Writer write, bool secret, std::string& text) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(secret ? BIO_s_secmem() : BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) return false;
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  if (size < 0) return false;
  text.assign(data, static_cast<size_t>(size));
  return true;
}

// The kinds of PEM file made here, by the labels such a file may start
// with: a new file replaces an existing one only when that is of its kind.
struct PemKind {
  const char* name;
  std::initializer_list<std::string_view> labels;
};
const PemKind kPrivateKeyKind{"a private key", {"PRIVATE KEY", "RSA PRIVATE KEY", "ENCRYPTED PRIVATE KEY",
                                                "EC PRIVATE KEY", "DSA PRIVATE KEY"}};
const PemKind kCertificateKind{"a certificate", {"CERTIFICATE", "TRUSTED CERTIFICATE", "X509 CERTIFICATE"}};
const PemKind kRequestKind{"a certificate request", {"CERTIFICATE REQUEST", "NEW CERTIFICATE REQUEST"}};

// The label of the first PEM block of `text` ("" when there is none).
std::string_view FirstPemLabel(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  const size_t begin = text.find(kBegin);
  if (begin == std::string_view::npos) return {};
  const std::string_view rest = text.substr(begin + kBegin.size());
  const size_t end = rest.find("-----");
  return end == std::string_view::npos ? std::string_view() : rest.substr(0, end);
}

// One file to write: its text, its kind and its mode, and what the steps
// below learn of it.
struct PemFile {
  PemFile(std::string path, const PemKind& kind, mode_t mode) : path(std::move(path)), kind(&kind), mode(mode) {}
  PemFile(const PemFile&) = delete;
  PemFile& operator=(const PemFile&) = delete;

  std::string path;
  std::string text;
  const PemKind* kind;
  mode_t mode;
  // Filled in by PrepareTarget and WriteTemporary.
  int folder = -1;
  std::string name;
  bool existed = false;
  std::string temporary;
  std::string backup;

  ~PemFile() {
    if (!temporary.empty()) ::unlinkat(folder, temporary.c_str(), 0);
    if (!backup.empty()) ::unlinkat(folder, backup.c_str(), 0);
    if (folder >= 0) ::close(folder);
  }
};

// A name beside `name` in its folder that nothing holds yet, taken by an
// exclusive create (O_NOFOLLOW: never through a link planted there).
int CreateBeside(int folder, const std::string& name, const char* tag, mode_t mode, std::string& created) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[4];
    if (RAND_bytes(random, sizeof random) != 1) return -1;
    created = "." + name + "." + tag + HexText(random, sizeof random);
    const int fd = ::openat(folder, created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Opens the file's folder and checks what its name holds now: nothing, or
// a regular file (not a link) that is a PEM file of the new file's kind.
bool PrepareTarget(PemFile& file, std::string& errorText) {
  const size_t slash = file.path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.path.substr(0, slash);
  file.name = slash == std::string::npos ? file.path : file.path.substr(slash + 1);
  if (file.name.empty() || file.name == "." || file.name == "..") {
    return FailCertificate(errorText, "Failed to open output file: " + file.path);
  }
  file.folder = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (file.folder < 0) return FailCertificate(errorText, "Failed to open output file: " + file.path);
  struct stat info {};
  if (::fstatat(file.folder, file.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;
    return FailCertificate(errorText, "Failed to open output file: " + file.path);
  }
  file.existed = true;
  const std::string refusal = file.path + " exists and is not " + file.kind->name + " file (PEM); it is left as it is";
  if (!S_ISREG(info.st_mode)) return FailCertificate(errorText, refusal);
  const int fd = ::openat(file.folder, file.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return FailCertificate(errorText, refusal);
  // A PEM file names its kind in its first lines (after any text that
  // tools put before the block).
  char head[16384];
  ssize_t got;
  do {
    got = ::read(fd, head, sizeof head);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  const std::string_view label = FirstPemLabel(std::string_view(head, got > 0 ? static_cast<size_t>(got) : 0));
  for (std::string_view accepted : file.kind->labels) {
    if (label == accepted) return true;
  }
  return FailCertificate(errorText, refusal);
}

// The whole new text in a temporary file beside the target, synced.
bool WriteTemporary(PemFile& file, std::string& errorText) {
  const int fd = CreateBeside(file.folder, file.name, "tmp", file.mode, file.temporary);
  if (fd < 0) {
    file.temporary.clear();
    return FailCertificate(errorText, "Failed to open output file: " + file.path);
  }
  // Exactly this mode, whatever the umask took away or let through.
  const bool written = ::fchmod(fd, file.mode) == 0 && WriteAll(fd, file.text.data(), file.text.size()) &&
                       ::fsync(fd) == 0;
  if (::close(fd) != 0 || !written) return FailCertificate(errorText, "Failed to write output file: " + file.path);
  return true;
}

// Puts the temporary file in the target's place: over the file checked
// before, or where there was none (never over a file that came meanwhile).
bool Install(PemFile& file) {
  const unsigned flags = file.existed ? 0 : RENAME_NOREPLACE;
  if (::renameat2(file.folder, file.temporary.c_str(), file.folder, file.name.c_str(), flags) != 0) return false;
  file.temporary.clear();
  ::fsync(file.folder);
  return true;
}

// Each target must be free or a PEM file of its kind, and each a file of
// its own.
bool PrepareTargets(std::span<PemFile> files, std::string& errorText) {
  for (size_t i = 0; i < files.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (files[i].path == files[j].path) {
        return FailCertificate(errorText,
                               "The certificate and its key cannot be written to one file: " + files[i].path);
      }
    }
    if (!PrepareTarget(files[i], errorText)) return false;
  }
  return true;
}

// Writes the prepared files whole, or none of them: the texts go to
// temporary files first, and the targets are replaced one after the other
// by renames. When a later one fails, the earlier ones get their former
// content back (kept by a hard link until the end) or are removed.
bool WritePemFiles(std::span<PemFile> files, std::string& errorText) {
  for (PemFile& file : files) {
    if (!WriteTemporary(file, errorText)) return false;
  }
  for (size_t i = 0; i + 1 < files.size(); ++i) {
    PemFile& file = files[i];
    if (!file.existed) continue;
    std::string backup;
    const int fd = CreateBeside(file.folder, file.name, "old", 0600, backup);
    if (fd >= 0) ::close(fd);
    if (fd < 0 || ::unlinkat(file.folder, backup.c_str(), 0) != 0 ||
        ::linkat(file.folder, file.name.c_str(), file.folder, backup.c_str(), 0) != 0) {
      return FailCertificate(errorText, "Failed to keep the former content of " + file.path);
    }
    file.backup = backup;
  }
  for (size_t i = 0; i < files.size(); ++i) {
    if (Install(files[i])) continue;
    const std::string failed = files[i].path;
    for (size_t j = 0; j < i; ++j) {
      PemFile& done = files[j];
      if (done.existed && ::renameat(done.folder, done.backup.c_str(), done.folder, done.name.c_str()) == 0) {
        done.backup.clear();
      } else if (!done.existed) {
        ::unlinkat(done.folder, done.name.c_str(), 0);
      }
    }
    return FailCertificate(errorText, "Failed to write output file: " + failed);
  }
  ERR_clear_error();
  return true;
}

// A new key and its certificate (or request) as PEM files: the key first,
// unencrypted, mode 0600; the other readable by anyone. The names are
// checked before the (slow) key is made.
class KeyFilePair {
 public:
  KeyFilePair(const std::string& keyFile, const std::string& publicFile, const PemKind& publicKind)
      : files_{{keyFile, kPrivateKeyKind, 0600}, {publicFile, publicKind, 0644}} {}
  ~KeyFilePair() { OPENSSL_cleanse(files_[0].text.data(), files_[0].text.size()); }

  bool Prepare(std::string& errorText) { return PrepareTargets(files_, errorText); }

  template <class Writer>
  bool Write(EVP_PKEY* key, Writer writePublic, const char* publicFailure, std::string& errorText) {
    if (!PemText([&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); },
                 true, files_[0].text)) {
      return FailCertificate(errorText, "Failed to write private key to BIO");
    }
    if (!PemText(writePublic, false, files_[1].text)) return FailCertificate(errorText, publicFailure);
    return WritePemFiles(files_, errorText);
  }

 private:
  PemFile files_[2];
};

}  // namespace

bool CreateSelfSignedCertificate(const std::string& keyFile, const std::string& certFile, int keyBits,
                                 std::string_view country, std::string_view state, std::string_view locality,
                                 std::string_view organisation, std::string_view organisationalUnit,
                                 std::string_view commonName, std::string_view email, std::string& errorText,
                                 int validityDays) {
  KeyFilePair files(keyFile, certFile, kCertificateKind);
  if (!files.Prepare(errorText)) return false;
  std::unique_ptr<X509, X509Free> cert(X509_new());
  if (!cert) return FailCertificate(errorText, "Could not create certificate object");
  std::unique_ptr<EVP_PKEY, PkeyFree> key;
  if (!NewRsaKey(keyBits, key, errorText)) return false;

  // A certificate that could not be filled cannot be signed either.
  if (!FillCertificate(cert.get(), key.get(), country, state, locality, organisation, organisationalUnit,
                       commonName, email, validityDays) ||
      X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
    return FailCertificate(errorText, "Failed to sign certificate");
  return files.Write(
      key.get(), [&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()); }, "Failed to write certificate to BIO",
      errorText);
}

bool CreateSelfSignedCertificate(const std::string& keyFile, const std::string& certFile, std::string_view keyBits,
                                 std::string_view country, std::string_view state, std::string_view locality,
                                 std::string_view organisation, std::string_view organisationalUnit,
                                 std::string_view commonName, std::string_view email, std::string& errorText,
                                 int validityDays) {
  return CreateSelfSignedCertificate(keyFile, certFile, StrToIntDef(keyBits, 0), country, state, locality,
                                     organisation, organisationalUnit, commonName, email, errorText, validityDays);
}

bool CreateCertificateRequest(const std::string& keyFile, const std::string& requestFile, std::string_view keyBits,
                              std::string_view country, std::string_view state, std::string_view locality,
                              std::string_view organisation, std::string_view organisationalUnit,
                              std::string_view commonName, std::string_view email, std::string& errorText) {
  KeyFilePair files(keyFile, requestFile, kRequestKind);
  if (!files.Prepare(errorText)) return false;
  std::unique_ptr<X509_REQ, X509ReqFree> request(X509_REQ_new());
  if (!request) return FailCertificate(errorText, "Could not create request object");
  std::unique_ptr<EVP_PKEY, PkeyFree> key;
  if (!NewRsaKey(StrToIntDef(keyBits, 0), key, errorText)) return false;
  FillName(X509_REQ_get_subject_name(request.get()), country, state, locality, organisation, organisationalUnit,
           commonName, email);
  if (X509_REQ_set_version(request.get(), X509_REQ_VERSION_1) != 1 ||
      X509_REQ_set_pubkey(request.get(), key.get()) != 1 || X509_REQ_sign(request.get(), key.get(), EVP_sha256()) <= 0)
    return FailCertificate(errorText, "Failed to sign request");
  return files.Write(
      key.get(), [&](BIO* bio) { return PEM_write_bio_X509_REQ(bio, request.get()); },
      "Failed to write request to BIO", errorText);
}

}  // namespace ky
