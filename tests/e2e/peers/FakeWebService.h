// Starts tests/e2e/peers/fake_web_service.py (the fake dynamic-DNS provider
// and address service) on loopback with a scenario file and a request log in
// a folder of its own; killed and cleaned up at the end.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Loop.h"
#include "tests/support/ChildProcess.h"

namespace ky::test {

// The constructor writes an empty scenario, starts the script and takes the port from its first
// output line. Tests then replace the rules with SetScenario and read the log with Requests. A
// port of 0 means the start failed.
class FakeWebService {
 public:
  // One request as logged.
  struct Request {
    std::string method, path, query, authorization;
  };
  // One scenario rule: see the script.
  struct Rule {
    std::string path;
    std::string queryPart;
    int status = 200;
    std::string body;  // any bytes but NUL; "{port}" is the service's port
    std::string hold;  // "", "hold" or "delay=MS"
  };

  explicit FakeWebService(int port = 0) {
    // An array and not a literal pointer, because mkdtemp writes the final name into it.
    char pattern[] = "/tmp/ky-fakeweb-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    // Comes before the start, so the scenario file exists when the script receives its path.
    SetScenario({});
    const char* source = std::getenv("KY_SOURCE_DIR");
    std::string script = std::string(source ? source : KY_SOURCE_DIR) + "/tests/e2e/peers/fake_web_service.py";
    // -u turns off Python's output buffering. Without it the port line could stay in the buffer,
    // since the script goes on running.
    std::vector<std::string> args = {"python3", "-u", script, "--scenario", dir_ + "/scenario.tsv",
                                     "--log", dir_ + "/requests.tsv", "--port", std::to_string(port)};
    process_.Start(std::move(args));
    const std::string& line = process_.FirstLine();
    // rfind from position 0 tests for the prefix, whose five characters are then skipped.
    if (line.rfind("PORT ", 0) == 0) port_ = std::atoi(line.c_str() + 5);
  }
  ~FakeWebService() {
    // Stopped first, so that the process no longer writes into the folder being removed.
    process_.Stop();
    // With an error code remove_all reports failure instead of throwing out of the destructor.
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  FakeWebService(const FakeWebService&) = delete;
  FakeWebService& operator=(const FakeWebService&) = delete;

  int Port() const { return port_; }
  std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string Url(const std::string& path) const { return "http://" + HostPort() + path; }

  void SetScenario(const std::vector<Rule>& rules) {
    // Written beside the real file and renamed over it, so a reader sees the old rules or the new
    // ones, never half of them.
    std::ofstream out(dir_ + "/scenario.tsv.new", std::ios::binary);
    for (const Rule& r : rules) {
      std::string body;
      // Tabs and line ends separate columns and rules, so within a body they are written as
      // escapes.
      for (const char c : r.body) body += c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : std::string(1, c);
      out << r.path << '\t' << r.queryPart << '\t' << r.status << '\t' << body << '\t' << r.hold << '\n';
    }
    // Flushes the rules to the file before it takes the final name.
    out.close();
    std::filesystem::rename(dir_ + "/scenario.tsv.new", dir_ + "/scenario.tsv");
  }

  std::vector<Request> Requests() const {
    std::ifstream in(dir_ + "/requests.tsv", std::ios::binary);
    std::vector<Request> requests;
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> fields;
      std::stringstream s(line);
      std::string field;
      while (std::getline(s, field, '\t')) fields.push_back(field);
      // getline yields no field after a final tab, so a line whose last column is empty gives
      // three fields. Padding to four keeps the indexing below within bounds.
      fields.resize(4);
      requests.push_back({fields[0], fields[1], fields[2], fields[3]});
    }
    return requests;
  }

 private:
  std::string dir_;
  ChildProcess process_;
  int port_ = 0;
};

}  // namespace ky::test
