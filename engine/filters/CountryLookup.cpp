/*
 * Turns a client address into a country name: an IPv4-mapped prefix is stripped, the rest parsed
 * to a number, the number looked up in the GeoIP database for an id, and the id's two-letter code
 * translated to a list name. One lookup object is shared by the process behind a mutex, and
 * OpenCountryLookup swaps it while callers still holding the old shared_ptr finish with theirs. A
 * database that cannot be used, an unparsable address and an unknown id all end in kNoCountry.
 */
#include "engine/filters/CountryLookup.h"

#include <GeoIP.h>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <utility>

#include "common/Countries.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

// Codes assigned after the list was made, answered as the country they came from.
constexpr CountryEntry kSuccessorCodes[] = {
    {"CW", "Netherlands Antilles"}, {"SX", "Netherlands Antilles"}, {"BQ", "Netherlands Antilles"},
    {"RS", "Yugoslavia"},           {"ME", "Yugoslavia"},           {"SS", "Sudan"},
    {"AX", "Finland"},              {"BL", "Guadeloupe"},           {"MF", "Guadeloupe"},
};

std::mutex& SharedLock() {
  static std::mutex lock;
  return lock;
}

std::shared_ptr<const CountryLookup>& SharedLookup() {
  // Starts as a lookup without a database, so GetCountryLookup returns a usable object even before
  // OpenCountryLookup has run.
  static std::shared_ptr<const CountryLookup> lookup = std::make_shared<const CountryLookup>();
  return lookup;
}

}  // namespace

std::string_view CountryNameForCode(std::string_view code) {
  for (const CountryEntry& entry : kCountries) {
    if (code == entry.Code) return entry.Name;
  }
  for (const CountryEntry& entry : kSuccessorCodes) {
    if (code == entry.Code) return entry.Name;
  }
  return kNoCountry;
}

std::string_view UnmapIPv4Address(std::string_view address) {
  constexpr std::string_view kPrefix = "::ffff:";
  // The dot is required, so a mapped address in hex form such as ::ffff:102:304 stays whole and
  // later fails the IPv4 parse.
  if (address.size() > kPrefix.size() && SameText(address.substr(0, kPrefix.size()), kPrefix) &&
      address.find('.') != std::string_view::npos) {
    return address.substr(kPrefix.size());
  }
  return address;
}

CountryLookup::CountryLookup(const std::string& databasePath) {
  GeoIP* database = GeoIP_open(databasePath.c_str(), GEOIP_MEMORY_CACHE | GEOIP_SILENCE);
  if (database == nullptr) return;
  // The library takes any file for a country database; a real one carries
  // its info record.
  char* info = GeoIP_database_info(database);
  const bool described = info != nullptr;
  std::free(info);
  if (!described || GeoIP_database_edition(database) != GEOIP_COUNTRY_EDITION) {
    // database_ is still null here, so the destructor would not close this handle.
    GeoIP_delete(database);
    return;
  }
  database_ = database;
}

CountryLookup::~CountryLookup() {
  if (database_ != nullptr) GeoIP_delete(static_cast<GeoIP*>(database_));
}

std::string_view CountryLookup::LookUpFullName(std::string_view address) const {
  if (database_ == nullptr) return kNoCountry;
  const std::string text(UnmapIPv4Address(address));
  in_addr parsed{};
  if (text.empty() || text.size() > 15 || inet_pton(AF_INET, text.c_str(), &parsed) != 1) return kNoCountry;
  int id = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    id = GeoIP_id_by_ipnum(static_cast<GeoIP*>(database_), ntohl(parsed.s_addr));
  }
  if (id <= 0 || static_cast<unsigned>(id) >= GeoIP_num_countries()) return kNoCountry;
  const char* code = GeoIP_code_by_id(id);
  return code == nullptr ? kNoCountry : CountryNameForCode(code);
}

void OpenCountryLookup(const std::string& databasePath) {
  auto lookup = std::make_shared<const CountryLookup>(databasePath);
  std::shared_ptr<const CountryLookup> old;
  {
    std::lock_guard<std::mutex> guard(SharedLock());
    // The previous lookup moves into `old`, declared outside the locked block, so if this was its
    // last reference the database is closed after the mutex is released.
    old = std::exchange(SharedLookup(), std::move(lookup));
  }
}

std::shared_ptr<const CountryLookup> GetCountryLookup() {
  std::lock_guard<std::mutex> guard(SharedLock());
  return SharedLookup();
}

std::string LookUpCountry(std::string_view address) { return std::string(GetCountryLookup()->LookUpFullName(address)); }

}  // namespace ky
