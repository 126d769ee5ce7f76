#include "common/SelfSignedCertificate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>
#include <fstream>
#include <memory>
#include <string>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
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

  // The names in the test's folder, sorted, blank-separated.
  std::string Listing() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
    return text;
  }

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

TEST_F(SelfSignedCertificateTest, AFileThatCannotBeWrittenLeavesBothAsTheyWere) {
  const std::string blocker = dir_ + "/plainfile";
  std::ofstream(blocker) << "x";
  // A parent that is a file fails even for root.
  const std::string badCert = blocker + "/cert.pem";
  ASSERT_FALSE(CreateSelfSignedCertificate(key_, badCert, 2048, "DE", "", "", "", "", "localhost", "", error_, 365));
  EXPECT_EQ(error_, "Failed to open output file: " + badCert);
  const std::string badKey = blocker + "/key.pem";
  ASSERT_FALSE(CreateSelfSignedCertificate(badKey, cert_, 2048, "DE", "", "", "", "", "localhost", "", error_, 365));
  EXPECT_EQ(error_, "Failed to open output file: " + badKey);
  ASSERT_FALSE(CreateSelfSignedCertificate(key_, key_, 2048, "DE", "", "", "", "", "localhost", "", error_, 365));
  EXPECT_EQ(Listing(), "plainfile");
}

// A name already taken is written over only when it holds a PEM file of
// the same kind; anything else stays as it was, and so does the other file.
TEST_F(SelfSignedCertificateTest, OnlyAPemFileOfTheSameKindIsReplaced) {
  const std::string target = dir_ + "/target";
  std::ofstream(target) << "root only";
  ASSERT_TRUE(Create(2048, "first")) << error_;
  const std::string firstKey = ReadFile(key_), firstCert = ReadFile(cert_);
  const std::string settings = dir_ + "/Ky.ini";
  std::ofstream(settings) << "[AdminServer]\r\nPort=30033\r\n";
  const std::string folder = dir_ + "/folder";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string link = dir_ + "/link.pem";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  const std::string request = dir_ + "/site.csr";

  struct Case {
    const char* what;
    std::string key, cert;
    bool request;
  } cases[] = {
      {"a link where the key goes", link, dir_ + "/new.crt", false},
      {"a link where the certificate goes", dir_ + "/new.key", link, false},
      {"settings where the key goes", settings, dir_ + "/new.crt", false},
      {"settings where the request goes", dir_ + "/new.key", settings, true},
      {"a folder where the certificate goes", dir_ + "/new.key", folder, false},
      {"a certificate where the key goes", cert_, dir_ + "/new.crt", false},
      {"a key where the certificate goes", dir_ + "/new.key", key_, false},
      {"a certificate where the request goes", dir_ + "/new.key", cert_, true},
  };
  for (const Case& c : cases) {
    error_.clear();
    const bool made = c.request ? CreateCertificateRequest(c.key, c.cert, "", "", "", "", "", "", "x", "", error_)
                                : CreateSelfSignedCertificate(c.key, c.cert, 2048, "", "", "", "", "", "x", "", error_, 1);
    EXPECT_FALSE(made) << c.what;
    EXPECT_NE(error_.find("is left as it is"), std::string::npos) << c.what << ": " << error_;
    EXPECT_EQ(ReadFile(target), "root only") << c.what;
    EXPECT_EQ(ReadFile(settings), "[AdminServer]\r\nPort=30033\r\n") << c.what;
    EXPECT_EQ(ReadFile(key_), firstKey) << c.what;
    EXPECT_EQ(ReadFile(cert_), firstCert) << c.what;
    EXPECT_EQ(Listing(), "Ky.ini cert.pem folder key.pem link.pem target") << c.what;
  }

  // A key and a certificate of their kinds are replaced: the new files
  // with their own modes, whatever the old ones had.
  ASSERT_EQ(::chmod(key_.c_str(), 0644), 0);
  ASSERT_TRUE(Create(2048, "second")) << error_;
  EXPECT_NE(ReadFile(key_), firstKey);
  Cert cert = LoadCert(cert_);
  Key key = LoadKey(key_);
  ASSERT_TRUE(cert && key);
  EXPECT_EQ(X509_verify(cert.get(), key.get()), 1);
  struct stat st {};
  ASSERT_EQ(::stat(key_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(cert_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(Listing(), "Ky.ini cert.pem folder key.pem link.pem target");
}

// Sets or clears the immutable flag of a file: such a file cannot be
// replaced, not even by root. False when this file system or account
// cannot.
bool SetImmutable(const std::string& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

// When the second file cannot be put in place, the first gets its former
// content back, or goes when it was new; no temporary file or kept copy
// is left.
TEST_F(SelfSignedCertificateTest, TheKeyIsPutBackWhenTheCertificateCannotReplaceItsFile) {
  ASSERT_TRUE(Create(2048, "first")) << error_;
  const std::string firstKey = ReadFile(key_), firstCert = ReadFile(cert_);
  if (!SetImmutable(cert_, true)) GTEST_SKIP() << "cannot make a file immutable here (needs CAP_LINUX_IMMUTABLE)";
  const bool replaced = Create(2048, "second");
  const std::string error = error_;
  const std::string keyAfter = ReadFile(key_);
  const std::string listingAfter = Listing();
  ASSERT_EQ(::unlink(key_.c_str()), 0);
  const bool made = Create(2048, "third");
  ASSERT_TRUE(SetImmutable(cert_, false));

  EXPECT_FALSE(replaced);
  EXPECT_EQ(error, "Failed to write output file: " + cert_);
  EXPECT_EQ(keyAfter, firstKey);
  EXPECT_EQ(listingAfter, "cert.pem key.pem");
  EXPECT_FALSE(made);
  EXPECT_EQ(Listing(), "cert.pem");
  EXPECT_EQ(ReadFile(cert_), firstCert);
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

  // A request is written again over a request.
  EXPECT_TRUE(CreateCertificateRequest(key_, request, "", "", "", "", "", "", "x", "", error_)) << error_;
}

}  // namespace
}  // namespace ky
