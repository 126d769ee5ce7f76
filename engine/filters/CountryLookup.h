// The country of a client address, for the client filters and log lines of
// both proxies: libGeoIP's country database, answered with the names of the
// administration program's country list.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace ky {

// Ky.ini setting of the database file.
inline constexpr std::string_view kCountryDatabaseSection = "ServerData";
inline constexpr std::string_view kCountryDatabaseKey = "Country Database";
inline constexpr std::string_view kDefaultCountryDatabase = "/usr/share/GeoIP/GeoIP.dat";

// The answer for an address in no country's range, and for every address
// that cannot be looked up.
inline constexpr std::string_view kNoCountry = "-";

// The list name of a two-letter country code (upper case); codes that
// replaced a listed country give its old name; kNoCountry for the rest.
std::string_view CountryNameForCode(std::string_view code);

// "::ffff:a.b.c.d" (any case) -> "a.b.c.d"; any other text as it is.
std::string_view UnmapIPv4Address(std::string_view address);

class CountryLookup {
 public:
  CountryLookup() = default;  // no database: every answer is kNoCountry
  // A file that is missing or is no country database leaves the lookup
  // without one.
  explicit CountryLookup(const std::string& databasePath);
  ~CountryLookup();
  CountryLookup(const CountryLookup&) = delete;
  CountryLookup& operator=(const CountryLookup&) = delete;

  bool IsOpen() const { return database_ != nullptr; }
  // The country name of a dotted IPv4 address (IPv4-mapped IPv6 accepted),
  // or kNoCountry.
  std::string_view LookUpFullName(std::string_view address) const;

 private:
  void* database_ = nullptr;  // GeoIP*
  // The library keeps per-lookup state in its handle.
  mutable std::mutex lock_;
};

// The process-wide lookup. OpenCountryLookup replaces it (the server
// container calls it at start with the Ky.ini setting); until then, and
// when the file cannot be used, every answer is kNoCountry.
void OpenCountryLookup(const std::string& databasePath);
std::shared_ptr<const CountryLookup> GetCountryLookup();
// GetCountryLookup()->LookUpFullName(address).
std::string LookUpCountry(std::string_view address);

}  // namespace ky
