// Benchmark server: a listener of the fixed-answer test connection on
// 127.0.0.1, run until SIGINT or SIGTERM. Prints "port N" once listening.
//   ky_bench_listener [--port P] [--workers N] [--clients-per-thread N] [--body-size N]
#include "tests/support/TestListener.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  std::string port = "0";
  uint32_t workers = 2;
  int32_t clientsPerThread = 0;
  size_t bodySize = 1024;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--port") == 0) {
      port = argv[i + 1];
    } else if (std::strcmp(argv[i], "--workers") == 0) {
      workers = static_cast<uint32_t>(std::atoi(argv[i + 1]));
    } else if (std::strcmp(argv[i], "--clients-per-thread") == 0) {
      clientsPerThread = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--body-size") == 0) {
      bodySize = static_cast<size_t>(std::atol(argv[i + 1]));
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // inherited by every thread

  ky::TTestListener listener;
  listener.Port = port;
  listener.ProcessorCount = workers;
  listener.ClientsPerThread = clientsPerThread;
  listener.MaxThreadsPooled = static_cast<int32_t>(workers);
  listener.ListenBacklog = 4096;
  listener.Body.assign(bodySize, 'x');
  listener.Start();
  if (!listener.WaitStarted()) {
    std::fprintf(stderr, "cannot listen on port %s\n", port.c_str());
    return 1;
  }
  std::printf("port %s\n", listener.BoundPort().c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
