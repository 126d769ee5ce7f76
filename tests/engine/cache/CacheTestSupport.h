// What the cache tests share: a fresh folder per test, a filled object in
// one call, and the whole held body of a reader.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "engine/cache/ProxyCache.h"

namespace ky::test {

class CacheFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ky_cache_XXXXXX";
    root_ = ::mkdtemp(pattern);
    folder_ = root_ + "/cache";
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  static int Mode(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 07777) : -1;
  }

  std::string root_;
  std::string folder_;
};

// A body of `size` bytes that only `key` gives, so a read shows whose bytes
// it got.
inline std::string BodyOf(const std::string& key, size_t size) {
  std::string body(size, '\0');
  uint32_t state = 2166136261u;
  for (char c : key) state = (state ^ static_cast<unsigned char>(c)) * 16777619u;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    body[i] = static_cast<char>(state >> 16);
  }
  return body;
}

// Stores `body` under `key` as a whole answer ("200"), in pieces of
// `piece` bytes; the size announced or not; fresh for a day unless an
// expiry is given (0: none). True when it was kept.
inline bool StoreBody(ProxyCache& cache, CacheTier tier, const std::string& key, const std::string& body,
                      bool announceSize = true, size_t piece = 16384, TDateTime expiry = Now() + 1.0,
                      TDateTime modified = 45000.5) {
  CacheStoreRequest request;
  request.expiry = expiry;
  request.modified = modified;
  request.size = announceSize ? body.size() : 0;
  CacheStoreResult begun = cache.BeginStore(tier, key, CacheReader(), request);
  if (begun.state != kCacheFill) return false;
  begun.fill.SetResponseInfo({"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n", "/", "200"});
  for (size_t at = 0; at < body.size(); at += piece) {
    if (!begun.fill.Write(std::string_view(body).substr(at, piece))) return false;
  }
  return begun.fill.Commit();
}

inline std::string ReadAll(const CacheReader& reader) {
  std::string out;
  char buffer[8192];
  uint64_t at = 0;
  while (size_t got = reader.Read(at, buffer, sizeof buffer)) {
    out.append(buffer, got);
    at += got;
  }
  return out;
}

}  // namespace ky::test
