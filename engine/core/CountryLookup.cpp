/*
 * Turns an IPv4 address into a country name with the GeoIP library and the fixed tables below. One
 * shared CountryLookup serves the process: OpenCountryLookup swaps in a new one, and LookUpCountry
 * takes a counted reference for the length of its query. The address is unmapped and parsed, the
 * database gives a country id, the id a two-letter code, and the code a name from the tables. A
 * step that fails yields kNoCountry, so callers get an answer even without a database.
 */
#include "engine/core/CountryLookup.h"

#include <GeoIP.h>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <utility>

#include "platform/SysUtils.h"

namespace ky {

namespace {

// Both pointers refer to string literals, which is why CountryNameForCode can return views that
// stay valid for the life of the program.
struct CountryEntry {
  const char* Code;
  const char* Name;
};

// The administration program's list, in its order.
constexpr CountryEntry kCountries[] = {
    {"AD", "Andorra"},
    {"AE", "United Arab Emirates"},
    {"AF", "Afghanistan"},
    {"AG", "Antigua and Barbuda"},
    {"AI", "Anguilla"},
    {"AL", "Albania"},
    {"AM", "Armenia"},
    {"AN", "Netherlands Antilles"},
    {"AO", "Angola"},
    {"AQ", "Antarctica"},
    {"AR", "Argentina"},
    {"AS", "American Samoa"},
    {"AT", "Austria"},
    {"AU", "Australia"},
    {"AW", "Aruba"},
    {"AZ", "Azerbaijan"},
    {"BA", "Bosnia and Herzegovina"},
    {"BB", "Barbados"},
    {"BD", "Bangladesh"},
    {"BE", "Belgium"},
    {"BF", "Burkina Faso"},
    {"BG", "Bulgaria"},
    {"BH", "Bahrain"},
    {"BI", "Burundi"},
    {"BJ", "Benin"},
    {"BM", "Bermuda"},
    {"BN", "Brunei Darussalam"},
    {"BO", "Bolivia"},
    {"BR", "Brazil"},
    {"BS", "The Bahamas"},
    {"BT", "Bhutan"},
    {"BV", "Bouvet Island"},
    {"BW", "Botswana"},
    {"BY", "Belarus"},
    {"BZ", "Belize"},
    {"CA", "Canada"},
    {"CC", "Cocos (Keeling) Islands"},
    {"CD", "Congo, Democratic Republic of the"},
    {"CF", "Central African Republic"},
    {"CG", "Congo, Republic of the"},
    {"CH", "Switzerland"},
    {"CI", "Cote d'Ivoire"},
    {"CK", "Cook Islands"},
    {"CL", "Chile"},
    {"CM", "Cameroon"},
    {"CN", "China"},
    {"CO", "Colombia"},
    {"CR", "Costa Rica"},
    {"CU", "Cuba"},
    {"CV", "Cape Verde"},
    {"CX", "Christmas Island"},
    {"CY", "Cyprus"},
    {"CZ", "Czech Republic"},
    {"DE", "Germany"},
    {"DJ", "Djibouti"},
    {"DK", "Denmark"},
    {"DM", "Dominica"},
    {"DO", "Dominican Republic"},
    {"DZ", "Algeria"},
    {"EC", "Ecuador"},
    {"EE", "Estonia"},
    {"EG", "Egypt"},
    {"EH", "Western Sahara"},
    {"ER", "Eritrea"},
    {"ES", "Spain"},
    {"ET", "Ethiopia"},
    {"FI", "Finland"},
    {"FJ", "Fiji"},
    {"FK", "Falkland Islands (Islas Malvinas)"},
    {"FM", "Micronesia, Federated States of"},
    {"FO", "Faroe Islands"},
    {"FR", "France"},
    {"FX", "France, Metropolitan"},
    {"GA", "Gabon"},
    {"GD", "Grenada"},
    {"GE", "Georgia"},
    {"GF", "French Guiana"},
    {"GG", "Guernsey"},
    {"GH", "Ghana"},
    {"GI", "Gibraltar"},
    {"GL", "Greenland"},
    {"GM", "The Gambia"},
    {"GN", "Guinea"},
    {"GP", "Guadeloupe"},
    {"GQ", "Equatorial Guinea"},
    {"GR", "Greece"},
    {"GS", "South Georgia and the South Sandwich Islands"},
    {"GT", "Guatemala"},
    {"GU", "Guam"},
    {"GW", "Guinea-Bissau"},
    {"GY", "Guyana"},
    {"HK", "Hong Kong (SAR)"},
    {"HM", "Heard Island and McDonald Islands"},
    {"HN", "Honduras"},
    {"HR", "Croatia"},
    {"HT", "Haiti"},
    {"HU", "Hungary"},
    {"ID", "Indonesia"},
    {"IE", "Ireland"},
    {"IL", "Israel"},
    {"IM", "Man, Isle of"},
    {"IN", "India"},
    {"IO", "British Indian Ocean Territory"},
    {"IQ", "Iraq"},
    {"IR", "Iran"},
    {"IS", "Iceland"},
    {"IT", "Italy"},
    {"JE", "Jersey"},
    {"JM", "Jamaica"},
    {"JO", "Jordan"},
    {"JP", "Japan"},
    {"KE", "Kenya"},
    {"KG", "Kyrgyzstan"},
    {"KH", "Cambodia"},
    {"KI", "Kiribati"},
    {"KM", "Comoros"},
    {"KN", "Saint Kitts and Nevis"},
    {"KP", "Korea, North"},
    {"KR", "Korea, South"},
    {"KW", "Kuwait"},
    {"KY", "Cayman Islands"},
    {"KZ", "Kazakhstan"},
    {"LA", "Laos"},
    {"LB", "Lebanon"},
    {"LC", "Saint Lucia"},
    {"LI", "Liechtenstein"},
    {"LK", "Sri Lanka"},
    {"LR", "Liberia"},
    {"LS", "Lesotho"},
    {"LT", "Lithuania"},
    {"LU", "Luxembourg"},
    {"LV", "Latvia"},
    {"LY", "Libya"},
    {"MA", "Morocco"},
    {"MC", "Monaco"},
    {"MD", "Moldova"},
    {"MG", "Madagascar"},
    {"MH", "Marshall Islands"},
    {"MK", "Macedonia, The Former Yugoslav Republic of"},
    {"ML", "Mali"},
    {"MM", "Burma"},
    {"MN", "Mongolia"},
    {"MO", "Macao"},
    {"MP", "Northern Mariana Islands"},
    {"MQ", "Martinique"},
    {"MR", "Mauritania"},
    {"MS", "Montserrat"},
    {"MT", "Malta"},
    {"MU", "Mauritius"},
    {"MV", "Maldives"},
    {"MW", "Malawi"},
    {"MX", "Mexico"},
    {"MY", "Malaysia"},
    {"MZ", "Mozambique"},
    {"NA", "Namibia"},
    {"NC", "New Caledonia"},
    {"NE", "Niger"},
    {"NF", "Norfolk Island"},
    {"NG", "Nigeria"},
    {"NI", "Nicaragua"},
    {"NL", "Netherlands"},
    {"NO", "Norway"},
    {"NP", "Nepal"},
    {"NR", "Nauru"},
    {"NU", "Niue"},
    {"NZ", "New Zealand"},
    {"OM", "Oman"},
    {"PA", "Panama"},
    {"PE", "Peru"},
    {"PF", "French Polynesia"},
    {"PG", "Papua New Guinea"},
    {"PH", "Philippines"},
    {"PK", "Pakistan"},
    {"PL", "Poland"},
    {"PM", "Saint Pierre and Miquelon"},
    {"PN", "Pitcairn Islands"},
    {"PR", "Puerto Rico"},
    {"PS", "Palestinian Territory, Occupied"},
    {"PT", "Portugal"},
    {"PW", "Palau"},
    {"PY", "Paraguay"},
    {"QA", "Qatar"},
    {"RE", "Réunion"},
    {"RO", "Romania"},
    {"RU", "Russia"},
    {"RW", "Rwanda"},
    {"SA", "Saudi Arabia"},
    {"SB", "Solomon Islands"},
    {"SC", "Seychelles"},
    {"SD", "Sudan"},
    {"SE", "Sweden"},
    {"SG", "Singapore"},
    {"SH", "Saint Helena"},
    {"SI", "Slovenia"},
    {"SJ", "Svalbard"},
    {"SK", "Slovakia"},
    {"SL", "Sierra Leone"},
    {"SM", "San Marino"},
    {"SN", "Senegal"},
    {"SO", "Somalia"},
    {"SR", "Suriname"},
    {"ST", "São Tomé and Príncipe"},
    {"SV", "El Salvador"},
    {"SY", "Syria"},
    {"SZ", "Swaziland"},
    {"TC", "Turks and Caicos Islands"},
    {"TD", "Chad"},
    {"TF", "French Southern and Antarctic Lands"},
    {"TG", "Togo"},
    {"TH", "Thailand"},
    {"TJ", "Tajikistan"},
    {"TK", "Tokelau"},
    {"TM", "Turkmenistan"},
    {"TN", "Tunisia"},
    {"TO", "Tonga"},
    {"TL", "East Timor"},
    {"TR", "Turkey"},
    {"TT", "Trinidad and Tobago"},
    {"TV", "Tuvalu"},
    {"TW", "Taiwan"},
    {"TZ", "Tanzania"},
    {"UA", "Ukraine"},
    {"UG", "Uganda"},
    {"GB", "United Kingdom"},
    {"UM", "United States Minor Outlying Islands"},
    {"US", "United States"},
    {"UY", "Uruguay"},
    {"UZ", "Uzbekistan"},
    {"VA", "Holy See (Vatican City)"},
    {"VC", "Saint Vincent and the Grenadines"},
    {"VE", "Venezuela"},
    {"VG", "British Virgin Islands"},
    {"VI", "Virgin Islands"},
    {"VN", "Vietnam"},
    {"VU", "Vanuatu"},
    {"WF", "Wallis and Futuna"},
    {"WS", "Samoa"},
    {"YE", "Yemen"},
    {"YT", "Mayotte"},
    {"YU", "Yugoslavia"},
    {"ZA", "South Africa"},
    {"ZM", "Zambia"},
    {"ZW", "Zimbabwe"},
};

// Codes assigned after the list was made, answered as the country they came from.
constexpr CountryEntry kSuccessorCodes[] = {
    {"CW", "Netherlands Antilles"}, {"SX", "Netherlands Antilles"}, {"BQ", "Netherlands Antilles"},
    {"RS", "Yugoslavia"},           {"ME", "Yugoslavia"},           {"SS", "Sudan"},
    {"AX", "Finland"},              {"BL", "Guadeloupe"},           {"MF", "Guadeloupe"},
};

// Guards the shared pointer below, not the lookup it points to. As a function-local static it is
// built on first use, whatever the order of static initialization.
std::mutex& SharedLock() {
  static std::mutex lock;
  return lock;
}

// Hands out a reference to the shared pointer itself, so callers must hold SharedLock while they
// use it. It starts with a lookup object instead of null, which lets LookUpCountry dereference it
// before OpenCountryLookup has run.
std::shared_ptr<const CountryLookup>& SharedLookup() {
  static std::shared_ptr<const CountryLookup> lookup = std::make_shared<const CountryLookup>();
  return lookup;
}

}  // namespace

// Searches the main list, then the successor codes: "RS" is missing from the first and is found in
// the second as "Yugoslavia". The comparison is case-sensitive, so "us" gives kNoCountry.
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
  if (address.size() > kPrefix.size() && SameText(address.substr(0, kPrefix.size()), kPrefix) &&
      address.find('.') != std::string_view::npos) {
    return address.substr(kPrefix.size());
  }
  return address;
}

// Failure is not reported by an exception: the constructor returns without storing a handle, and
// LookUpFullName then answers kNoCountry. The memory cache flag loads the file into memory, so
// lookups do not read from disk.
CountryLookup::CountryLookup(const std::string& databasePath) {
  GeoIP* database = GeoIP_open(databasePath.c_str(), GEOIP_MEMORY_CACHE | GEOIP_SILENCE);
  if (database == nullptr) return;
  // The library takes any file for a country database; a real one carries
  // its info record.
  char* info = GeoIP_database_info(database);
  // The library allocates the info text and leaves it to the caller to free. Whether there was any
  // must be noted before the free; freeing null does nothing.
  const bool described = info != nullptr;
  std::free(info);
  if (!described || GeoIP_database_edition(database) != GEOIP_COUNTRY_EDITION) {
    // The handle has not been stored in database_ yet, so the destructor would not release it; it
    // has to be deleted here.
    GeoIP_delete(database);
    return;
  }
  database_ = database;
}

CountryLookup::~CountryLookup() {
  if (database_ != nullptr) GeoIP_delete(static_cast<GeoIP*>(database_));
}

// Answers for IPv4 only, plain or mapped in dotted form. Host names, other IPv6 addresses and
// empty text give kNoCountry.
std::string_view CountryLookup::LookUpFullName(std::string_view address) const {
  if (database_ == nullptr) return kNoCountry;
  // The copy supplies the terminating zero that inet_pton needs and a string_view does not
  // promise.
  const std::string text(UnmapIPv4Address(address));
  in_addr parsed{};
  if (text.empty() || text.size() > 15 || inet_pton(AF_INET, text.c_str(), &parsed) != 1) return kNoCountry;
  int id = 0;
  {
    // Lookups on one handle run one at a time; parsing before and naming after stay outside the
    // lock.
    std::lock_guard<std::mutex> guard(lock_);
    id = GeoIP_id_by_ipnum(static_cast<GeoIP*>(database_), ntohl(parsed.s_addr));
  }
  // The library answers 0 when it finds no country. The upper bound keeps the id inside the
  // library's code table, which the next call indexes.
  if (id <= 0 || static_cast<unsigned>(id) >= GeoIP_num_countries()) return kNoCountry;
  const char* code = GeoIP_code_by_id(id);
  return code == nullptr ? kNoCountry : CountryNameForCode(code);
}

// Replaces the shared lookup, even when the new database could not be opened; countries are then
// unknown until a later call succeeds. The file is loaded before the lock is taken, so queries go
// on with the old lookup meanwhile.
void OpenCountryLookup(const std::string& databasePath) {
  auto lookup = std::make_shared<const CountryLookup>(databasePath);
  // Declared outside the locked block so that, if this is the last reference, the old database is
  // freed after the lock is released.
  std::shared_ptr<const CountryLookup> old;
  {
    std::lock_guard<std::mutex> guard(SharedLock());
    old = std::exchange(SharedLookup(), std::move(lookup));
  }
}

// Returns a counted copy, so the lookup and its database stay alive for the caller even if
// OpenCountryLookup replaces them.
std::shared_ptr<const CountryLookup> GetCountryLookup() {
  std::lock_guard<std::mutex> guard(SharedLock());
  return SharedLookup();
}

// The temporary pointer lives to the end of the full expression, so a swap during the query can't
// free the database in use.
std::string LookUpCountry(std::string_view address) { return std::string(GetCountryLookup()->LookUpFullName(address)); }

}  // namespace ky
