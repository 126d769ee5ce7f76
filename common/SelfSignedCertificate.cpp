#include "common/SelfSignedCertificate.h"

#include <cerrno>
#include <ctime>
#include <memory>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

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

bool WriteBioToFile(int fd, BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return size >= 0 && WriteAll(fd, data, static_cast<size_t>(size));
}

bool Fail(std::string& errorText, std::string text) {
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
  if (!keyContext) return Fail(errorText, "Could not create key object");
  key.reset(GenerateRsaKey(keyContext.get(), keyBits));
  if (!key) return Fail(errorText, "Failed to assign rsa key to key object");
  return true;
}

// The unencrypted PEM key, in a file of mode 0600 that is never reached
// through a symbolic link.
bool WritePrivateKeyFile(const std::string& keyFile, EVP_PKEY* key, std::string& errorText) {
  const int fd = ::open(keyFile.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(errorText, "Failed to open output file: " + keyFile);
  // The file may have existed with a wider mode; narrow it before the key
  // goes in.
  bool written = ::fchmod(fd, 0600) == 0;
  if (written) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_secmem()));
    written = bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
              WriteBioToFile(fd, bio.get());
  }
  if (::close(fd) != 0) written = false;
  if (!written) return Fail(errorText, "Failed to write private key to BIO");
  return true;
}

// A certificate or request: PEM written by `write` (an OpenSSL PEM writer
// answering 1 on success) into a file anyone may read.
template <class Writer>
bool WritePublicPemFile(const std::string& path, Writer write, const char* failure, std::string& errorText) {
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return Fail(errorText, "Failed to open output file: " + path);
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  bool written = bio && write(bio.get()) == 1 && WriteBioToFile(fd, bio.get());
  if (::close(fd) != 0) written = false;
  if (!written) return Fail(errorText, failure);
  ERR_clear_error();
  return true;
}

}  // namespace

bool CreateSelfSignedCertificate(const std::string& keyFile, const std::string& certFile, int keyBits,
                                 std::string_view country, std::string_view state, std::string_view locality,
                                 std::string_view organisation, std::string_view organisationalUnit,
                                 std::string_view commonName, std::string_view email, std::string& errorText,
                                 int validityDays) {
  std::unique_ptr<X509, X509Free> cert(X509_new());
  if (!cert) return Fail(errorText, "Could not create certificate object");
  std::unique_ptr<EVP_PKEY, PkeyFree> key;
  if (!NewRsaKey(keyBits, key, errorText)) return false;

  // A certificate that could not be filled cannot be signed either.
  if (!FillCertificate(cert.get(), key.get(), country, state, locality, organisation, organisationalUnit,
                       commonName, email, validityDays) ||
      X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
    return Fail(errorText, "Failed to sign certificate");
  return WritePrivateKeyFile(keyFile, key.get(), errorText) &&
         WritePublicPemFile(certFile, [&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()); },
                            "Failed to write certificate to BIO", errorText);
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
  std::unique_ptr<X509_REQ, X509ReqFree> request(X509_REQ_new());
  if (!request) return Fail(errorText, "Could not create request object");
  std::unique_ptr<EVP_PKEY, PkeyFree> key;
  if (!NewRsaKey(StrToIntDef(keyBits, 0), key, errorText)) return false;
  FillName(X509_REQ_get_subject_name(request.get()), country, state, locality, organisation, organisationalUnit,
           commonName, email);
  if (X509_REQ_set_version(request.get(), X509_REQ_VERSION_1) != 1 ||
      X509_REQ_set_pubkey(request.get(), key.get()) != 1 || X509_REQ_sign(request.get(), key.get(), EVP_sha256()) <= 0)
    return Fail(errorText, "Failed to sign request");
  return WritePrivateKeyFile(keyFile, key.get(), errorText) &&
         WritePublicPemFile(requestFile, [&](BIO* bio) { return PEM_write_bio_X509_REQ(bio, request.get()); },
                            "Failed to write request to BIO", errorText);
}

}  // namespace ky
