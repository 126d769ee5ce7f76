// A fresh data folder, an empty ini cache, a loop on the test's thread and
// the fake provider for the updater tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../../e2e/peers/FakeWebService.h"
#include "engine/settings/IniFileCache.h"
#include "engine/dyndns/DynDnsInfoList.h"
#include "platform/Loop.h"
#include "platform/ProgramFolder.h"
#include "tests/support/FolderTest.h"

namespace ky::test {

class DynDnsTest : public FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    loop_ = std::make_unique<Loop>();
  }
  void TearDown() override {
    list_.reset();
    loop_.reset();
    FolderTest::TearDown();
  }

  std::string KyIniPath() const { return folder_ + "Ky.ini"; }
  void WriteKyIni(const std::string& text) const { WriteFile("Ky.ini", text); }
  // Ky.ini as a fresh reader sees it on disk.
  TMemIniFile DiskIni() const { return TMemIniFile(KyIniPath()); }

  // Ky.ini pointing both providers at the fake, the type-1 port at `port`
  // (the fake's own when empty), plus `extra` lines of [DynamicDNS].
  void ProvidersAtFake(const std::string& port = "", const std::string& extra = "") {
    WriteKyIni("[DynamicDNS]\r\nDynDNSUpdateHost=" + provider_.HostPort() + "\r\nNoIPUpdateHost=127.0.0.1\r\nHTTPPort=" +
               (port.empty() ? std::to_string(provider_.Port()) : port) + "\r\n" + extra);
  }

  dynDNSInfoList& MakeList() {
    list_.reset();
    list_ = std::make_unique<dynDNSInfoList>(nullptr);
    return *list_;
  }

  // Until no request runs or waits.
  bool WaitIdle(int timeoutMs = 5000) {
    const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeoutMs);
    while (list_->RequestRunning() || list_->QueuedRequests() > 0) {
      if (MonotonicMs() >= deadline) return false;
      loop_->RunOnce(10);
    }
    return true;
  }
  void RunFor(int ms) {
    const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(ms);
    while (MonotonicMs() < deadline) loop_->RunOnce(5);
  }

  // Every status text of the first domain of that name, oldest first.
  std::vector<std::string> Texts(const std::string& name) const {
    std::vector<std::string> texts;
    const auto* domain = list_->FindDomain(name);
    if (domain == nullptr) return texts;
    for (const std::string& line : domain->statusLines) texts.push_back(line.substr(line.find('*') + 1));
    return texts;
  }
  // The texts from index `from` on.
  std::vector<std::string> TextsFrom(const std::string& name, size_t from) const {
    std::vector<std::string> all = Texts(name);
    return from < all.size() ? std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end())
                             : std::vector<std::string>{};
  }

  std::unique_ptr<Loop> loop_;
  FakeWebService provider_;
  std::unique_ptr<dynDNSInfoList> list_;
};

}  // namespace ky::test
