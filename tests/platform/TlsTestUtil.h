// Helpers for the TLS tests: certificates made once per run with the openssl
// command line (a CA, a server certificate for localhost and 127.0.0.1 signed
// by it, an encrypted copy of its key, an unrelated self-signed pair), child
// processes (openssl s_client / s_server) that are always killed and reaped,
// and free loopback ports.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace ky::test {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// A child process with stdin from a file and stdout + stderr into a file.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::string& stdinFile, const std::string& outFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdinFile.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return pid_ > 0; }
  bool Exited() {
    if (pid_ <= 0) return true;
    if (!exited_ && waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
    return exited_;
  }
  int ExitCode() const { return exited_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
};

// A loopback port free at the time of asking.
inline std::string FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return std::to_string(ntohs(address.sin_port));
}

struct TestCertificates {
  std::string dir;
  std::string caCert, serverCert, serverKey, serverKeyEncrypted, otherCert, otherKey;
  std::string passPhrase = "s3cret phrase";
  bool ok = false;
};

// Made once per test program run.
inline const TestCertificates& Certificates() {
  static TestCertificates certs = [] {
    TestCertificates c;
    char pattern[] = "/tmp/ky-tls-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return c;
    c.dir = pattern;
    c.caCert = c.dir + "/ca.pem";
    c.serverCert = c.dir + "/server.pem";
    c.serverKey = c.dir + "/server.key";
    c.serverKeyEncrypted = c.dir + "/server-enc.key";
    c.otherCert = c.dir + "/other.pem";
    c.otherKey = c.dir + "/other.key";
    WriteFile(c.dir + "/ext.cnf",
              "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
              "extendedKeyUsage=serverAuth\n");
    std::string d = c.dir;
    std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    std::string script =
        "cd " + d + " && ( timeout 30 openssl req -x509" + ec + "-keyout ca.key -out ca.pem -days 2 -subj /CN=KyTestCA" +
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign" +
        " && timeout 30 openssl req" + ec + "-keyout server.key -out server.csr -subj /CN=localhost" +
        " && timeout 30 openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial" +
        " -out server.pem -days 2 -extfile ext.cnf" +
        " && timeout 30 openssl pkey -in server.key -aes256 -passout 'pass:" + c.passPhrase + "' -out server-enc.key" +
        " && timeout 30 openssl req -x509" + ec + "-keyout other.key -out other.pem -days 2 -subj /CN=other" +
        " ) >/dev/null 2>&1";
    c.ok = std::system(script.c_str()) == 0;
    return c;
  }();
  // The folder goes when the program ends.
  static struct Cleanup {
    ~Cleanup() {
      if (!certs.dir.empty()) std::system(("rm -rf '" + certs.dir + "'").c_str());
    }
  } cleanup;
  return certs;
}

}  // namespace ky::test
