// Makes a sound downcast, the first the vptr check sees for its pair of
// types, while the process has no descriptor free: the check's runtime
// reads the object's vtable through a pipe, which it cannot open then, so
// it takes the object for one of the wrong type and reports the cast
// unless a suppression matches without the type's name. Exits 0 when the
// cast went through unreported, 2 when the descriptors could not be taken;
// a report halts it. vptr_out_of_descriptors.py runs it with and without
// out_of_descriptors.supp.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

struct Listener {
  virtual ~Listener() = default;
  virtual int port() const { return 0; }
};

struct TlsListener : Listener {
  int port() const override { return 443; }
  int handshakes = 7;
};

// Out of line, so that the cast below knows nothing of the object's type.
[[gnu::noinline]] Listener* makeListener() { return new TlsListener; }

}  // namespace

int main() {
  // A limit this low leaves few descriptors to take, whatever the hard one.
  rlimit saved{};
  if (getrlimit(RLIMIT_NOFILE, &saved) != 0) {
    std::perror("getrlimit");
    return 2;
  }
  rlimit low = saved;
  if (low.rlim_cur == RLIM_INFINITY || low.rlim_cur > 64)
    low.rlim_cur = 64;
  if (setrlimit(RLIMIT_NOFILE, &low) != 0) {
    std::perror("setrlimit");
    return 2;
  }
  std::vector<int> taken;
  taken.reserve(low.rlim_cur);
  for (;;) {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE)
        break;
      std::perror("open /dev/null");
      return 2;
    }
    taken.push_back(fd);
  }
  int probe[2];
  if (pipe(probe) == 0) {
    std::fprintf(stderr, "a pipe could still be opened\n");
    return 2;
  }

  Listener* listener = makeListener();
  auto* tls = static_cast<TlsListener*>(listener);  // checked here
  const int handshakes = tls->handshakes;

  // The leak check at exit needs descriptors of its own.
  for (const int fd : taken)
    close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);
  delete listener;
  if (handshakes != 7) {
    std::fprintf(stderr, "the cast read %d handshakes, not 7\n", handshakes);
    return 2;
  }
  std::printf("the downcast went through unreported with %zu descriptors taken\n", taken.size());
  return 0;
}
