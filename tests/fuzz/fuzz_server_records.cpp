// The "*"-record parsers on arbitrary bytes: no crash, the documented
// invariants hold, and a connection options record survives its own text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/RecordTexts.h"

namespace {

// Aborts rather than using assert, so a broken rule stops the fuzzer even in a build with NDEBUG.
void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Size 0 gives an empty view and is not skipped: the checks below must hold for empty text too.
  std::string_view text(reinterpret_cast<const char*>(data), size);

  ky::ServerLine line = ky::ParseServerLine(text);
  Check(!line.Path.empty() && line.Path[0] == '/');
  Check(line.Host.find(':') == std::string::npos);

  ky::RedirectServerLine redirect = ky::ParseRedirectServerLine(text);
  Check(!redirect.Path.empty() && redirect.Path[0] == '/');
  Check(!redirect.Port.empty());
  // Both parsers read the same text, so the host and path they share must agree.
  Check(redirect.Host == line.Host && redirect.Path == line.Path);

  ky::ServerKey key = ky::ParseServerKey(text);
  Check(!key.Path.empty() && key.Path[0] == '/');
  for (char c : key.Scheme) Check(!(c >= 'A' && c <= 'Z'));

  // Without any "*" every numeric field reads the whole text.
  if (text.find('*') == std::string_view::npos) {
    // Either the whole text gives all five fields one value, or each falls back to its own
    // default; a mix of the two fails.
    bool allSame = line.Capacity == line.Ping && line.Ping == line.MaxConnections &&
                   line.MaxConnections == line.CurrentConnections && line.CurrentConnections == line.Failures;
    bool allDefaults = line.Capacity == ky::kDefaultServerCapacity && line.Ping == ky::kPingNotMeasured &&
                       line.MaxConnections == ky::kDefaultMaxConnections && line.CurrentConnections == 0 &&
                       line.Failures == 0;
    Check(allSame || allDefaults);
  }

  ky::HTTPClientConnectionOptions options;
  ky::ParseConnectionOptions(options, text);
  Check(!options.CAFile.empty());
  std::string written = ky::ConnectionOptionsText(options);
  // Starts from a fresh object, so a value lost in the written text cannot be carried over from
  // the first parse.
  ky::HTTPClientConnectionOptions again;
  ky::ParseConnectionOptions(again, written);
  Check(again == options);
  Check(ky::ConnectionOptionsText(again) == written);

  std::string scrambled = ky::ScrambleText(text);
  Check(scrambled.size() == text.size());
  // Scrambling is its own inverse: a second pass must restore every byte.
  Check(ky::ScrambleText(scrambled) == text);
  return 0;
}
