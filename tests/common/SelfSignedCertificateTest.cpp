#include "common/SelfSignedCertificate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace ky {
namespace {

struct X509Free { void operator()(X509* p) const { X509_free(p); } };
struct PkeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
using Cert = std::unique_ptr<X509, X509Free>;
using Key = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Runs a shell command; true when it exits with 0.
bool Succeeds(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Cert LoadCert(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return nullptr;
  Cert cert(PEM_read_X509(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  return cert;
}

Key LoadKey(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return nullptr;
  Key key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  return key;
}

// "CN=a/C=DE/..." in the certificate's own order.
std::string NameText(const X509_NAME* name) {
  std::string text;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
    if (!text.empty()) text += '/';
    text += OBJ_nid2sn(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)));
    text += '=';
    text.append(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)), static_cast<size_t>(ASN1_STRING_length(data)));
  }
  return text;
}

// The subjectAltName entries as "DNS:name" / "IP:<n bytes>", "" when absent.
std::string AltNames(X509* cert) {
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (names == nullptr) return "";
  std::string text;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type == GEN_DNS)
      text += "DNS:" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                                   static_cast<size_t>(ASN1_STRING_length(name->d.dNSName)));
    else if (name->type == GEN_IPADD)
      text += "IP:" + std::to_string(ASN1_STRING_length(name->d.iPAddress)) + " bytes";
  }
  GENERAL_NAMES_free(names);
  return text;
}

class SelfSignedCertificateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/ky_cert_XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    key_ = dir_ + "/key.pem";
    cert_ = dir_ + "/cert.pem";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  bool Create(int bits, std::string_view commonName, int days = 365) {
    return CreateSelfSignedCertificate(key_, cert_, bits, "DE", "Bavaria", "Munich", "Example Ltd", "Ops",
                                       commonName, "admin@example.com", error_, days);
  }

  std::string dir_, key_, cert_, error_;
};

TEST_F(SelfSignedCertificateTest, WritesKeyAndSelfSignedCertificate) {
  error_ = "untouched";
  ASSERT_TRUE(Create(1024, "proxy.example.com"));
  EXPECT_EQ(error_, "untouched");

  EXPECT_TRUE(Succeeds("openssl x509 -noout -text -in '" + cert_ + "'"));
  EXPECT_TRUE(Succeeds("openssl pkey -check -noout -in '" + key_ + "'"));
  EXPECT_TRUE(Succeeds("openssl verify -CAfile '" + cert_ + "' '" + cert_ + "'"));

  const std::string keyText = ReadFile(key_);
  EXPECT_EQ(keyText.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u) << "unencrypted PKCS#8 PEM expected";
  struct stat st {};
  ASSERT_EQ(::stat(key_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  Cert cert = LoadCert(cert_);
  Key key = LoadKey(key_);
  ASSERT_TRUE(cert && key);
  EXPECT_EQ(X509_get_version(cert.get()), X509_VERSION_3);
  EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_sha256WithRSAEncryption);
  EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048) << "1024 bits is raised";
  EXPECT_EQ(X509_verify(cert.get(), key.get()), 1) << "signed by the written key";
  EXPECT_EQ(NameText(X509_get_subject_name(cert.get())),
            "CN=proxy.example.com/C=DE/ST=Bavaria/L=Munich/O=Example Ltd/OU=Ops/emailAddress=admin@example.com");
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert.get()), X509_get_issuer_name(cert.get())), 0);
  EXPECT_EQ(AltNames(cert.get()), "DNS:proxy.example.com");

  int days = 0, seconds = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert.get()), X509_get0_notAfter(cert.get())), 1);
  EXPECT_EQ(days, 365);
  EXPECT_EQ(seconds, 0);
  EXPECT_LE(X509_cmp_current_time(X509_get0_notBefore(cert.get())), 0);
}

TEST_F(SelfSignedCertificateTest, ValidityZeroEndsWhereItStarts) {
  ASSERT_TRUE(Create(2048, "localhost", 0));
  Cert cert = LoadCert(cert_);
  ASSERT_TRUE(cert);
  EXPECT_EQ(ASN1_TIME_compare(X509_get0_notBefore(cert.get()), X509_get0_notAfter(cert.get())), 0);
}

TEST_F(SelfSignedCertificateTest, KeySizeBelowMinimumOrNotANumberBecomes2048) {
  struct Case {
    std::string bits;
    int expected;
  } cases[] = {{"512", 2048}, {"abc", 2048}, {"", 2048}, {"-1", 2048}, {"3072", 3072}};
  for (const auto& c : cases) {
    ASSERT_TRUE(CreateSelfSignedCertificate(key_, cert_, c.bits, "", "", "", "", "", "localhost", "", error_, 1))
        << c.bits << ": " << error_;
    Key key = LoadKey(key_);
    ASSERT_TRUE(key);
    EXPECT_EQ(EVP_PKEY_get_bits(key.get()), c.expected) << c.bits;
  }
}

TEST_F(SelfSignedCertificateTest, SerialIsRandomAndPositive) {
  ASSERT_TRUE(Create(2048, "localhost"));
  Cert first = LoadCert(cert_);
  ASSERT_TRUE(Create(2048, "localhost"));
  Cert second = LoadCert(cert_);
  ASSERT_TRUE(first && second);
  const ASN1_INTEGER* a = X509_get0_serialNumber(first.get());
  const ASN1_INTEGER* b = X509_get0_serialNumber(second.get());
  EXPECT_NE(ASN1_INTEGER_cmp(a, b), 0);
  for (const ASN1_INTEGER* serial : {a, b}) {
    EXPECT_EQ(ASN1_STRING_type(serial), V_ASN1_INTEGER) << "not negative";
    EXPECT_GE(ASN1_STRING_length(serial), 8) << "about 128 random bits";
    EXPECT_LE(ASN1_STRING_length(serial), 16);
  }
}

TEST_F(SelfSignedCertificateTest, AltNameFollowsTheCommonName) {
  struct Case {
    std::string commonName;
    std::string altNames;
  } cases[] = {
      {"127.0.0.1", "IP:4 bytes"},
      {"::1", "IP:16 bytes"},
      {"*.example.com", "DNS:*.example.com"},
      {"My Server", ""},  // not a host name
      {"", ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Create(2048, c.commonName)) << error_;
    Cert cert = LoadCert(cert_);
    ASSERT_TRUE(cert);
    EXPECT_EQ(AltNames(cert.get()), c.altNames) << c.commonName;
  }
}

TEST_F(SelfSignedCertificateTest, EmptyAndRefusedEntriesAreLeftOut) {
  ASSERT_TRUE(CreateSelfSignedCertificate(key_, cert_, 2048, "Germany", "", "Munich", "", "Ops", "host",
                                          "b\xe4r@example.com", error_, 30));
  Cert cert = LoadCert(cert_);
  ASSERT_TRUE(cert);
  EXPECT_EQ(NameText(X509_get_subject_name(cert.get())), "CN=host/L=Munich/OU=Ops");
  EXPECT_TRUE(Succeeds("openssl x509 -noout -text -in '" + cert_ + "'"));
}

TEST_F(SelfSignedCertificateTest, UnwritableCertificateLeavesTheKey) {
  const std::string blocker = dir_ + "/plainfile";
  std::ofstream(blocker) << "x";
  const std::string badCert = blocker + "/cert.pem";  // parent is a file: fails even for root
  ASSERT_FALSE(CreateSelfSignedCertificate(key_, badCert, 2048, "DE", "", "", "", "", "localhost", "", error_, 365));
  EXPECT_EQ(error_, "Failed to open output file: " + badCert);
  EXPECT_TRUE(Succeeds("openssl pkey -check -noout -in '" + key_ + "'"));
}

TEST_F(SelfSignedCertificateTest, UnwritableKeyWritesNothing) {
  const std::string blocker = dir_ + "/plainfile";
  std::ofstream(blocker) << "x";
  const std::string badKey = blocker + "/key.pem";
  ASSERT_FALSE(CreateSelfSignedCertificate(badKey, cert_, 2048, "DE", "", "", "", "", "localhost", "", error_, 365));
  EXPECT_EQ(error_, "Failed to open output file: " + badKey);
  EXPECT_NE(::access(cert_.c_str(), F_OK), 0);
}

TEST_F(SelfSignedCertificateTest, KeyFileIsNeverASymlinkAndExistingFileIsNarrowed) {
  const std::string target = dir_ + "/target";
  std::ofstream(target) << "keep";
  ASSERT_EQ(::symlink(target.c_str(), key_.c_str()), 0);
  ASSERT_FALSE(Create(2048, "localhost"));
  EXPECT_EQ(error_, "Failed to open output file: " + key_);
  EXPECT_EQ(ReadFile(target), "keep");

  ASSERT_EQ(::unlink(key_.c_str()), 0);
  std::ofstream(key_) << "old and longer content than nothing";
  ASSERT_EQ(::chmod(key_.c_str(), 0644), 0);
  ASSERT_TRUE(Create(2048, "localhost")) << error_;
  struct stat st {};
  ASSERT_EQ(::stat(key_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(Succeeds("openssl pkey -check -noout -in '" + key_ + "'"));
}

TEST_F(SelfSignedCertificateTest, RequestIsSignedWithItsNewKey) {
  const std::string request = dir_ + "/site.csr";
  ASSERT_TRUE(CreateCertificateRequest(key_, request, "512", "DE", "Bavaria", "Munich", "Example Ltd", "Ops",
                                       "shop.example", "admin@example.com", error_))
      << error_;
  FILE* f = std::fopen(request.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> req(PEM_read_X509_REQ(f, nullptr, nullptr, nullptr),
                                                          X509_REQ_free);
  std::fclose(f);
  ASSERT_TRUE(req);
  Key key = LoadKey(key_);
  ASSERT_TRUE(key);
  // Signed by the key written beside it, with SHA-256, 2048 bits at least.
  EXPECT_EQ(X509_REQ_verify(req.get(), key.get()), 1);
  EXPECT_EQ(X509_REQ_get_signature_nid(req.get()), NID_sha256WithRSAEncryption);
  EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);
  EXPECT_EQ(NameText(X509_REQ_get_subject_name(req.get())),
            "CN=shop.example/C=DE/ST=Bavaria/L=Munich/O=Example Ltd/OU=Ops/emailAddress=admin@example.com");
  struct stat st {};
  ASSERT_EQ(::stat(key_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(Succeeds("openssl req -verify -noout -in '" + request + "'"));

  // The key file is never reached through a symbolic link.
  const std::string target = dir_ + "/target";
  std::ofstream(target) << "keep";
  ASSERT_EQ(::unlink(key_.c_str()), 0);
  ASSERT_EQ(::symlink(target.c_str(), key_.c_str()), 0);
  EXPECT_FALSE(CreateCertificateRequest(key_, request, "", "", "", "", "", "", "x", "", error_));
  EXPECT_EQ(ReadFile(target), "keep");
}

}  // namespace
}  // namespace ky
