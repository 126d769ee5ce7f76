// A helper process for tests: started with fork/exec, its first stdout line
// read (peers print the port they listen on there), killed when the object
// goes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/Loop.h"

namespace ky::test {

class ChildProcess {
 public:
  ChildProcess() = default;
  // Starts `args` and waits at most 10 s for the first line of its output.
  explicit ChildProcess(std::vector<std::string> args) { Start(std::move(args)); }
  ~ChildProcess() { Stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void Start(std::vector<std::string> args) {
    Stop();
    firstLine_.clear();
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      std::vector<char*> argv;
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    const uint64_t deadline = MonotonicMs() + 10000;
    while (firstLine_.find('\n') == std::string::npos && MonotonicMs() < deadline) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      firstLine_.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
  }
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  // What the process wrote before its first line end (and possibly after).
  const std::string& FirstLine() const { return firstLine_; }

 private:
  pid_t pid_ = -1;
  std::string firstLine_;
};

}  // namespace ky::test
