// The site the command tests run on: listeners off, one back end, a rule
// before the default one (whose section comes last, open for more keys).
#pragma once

namespace ky::test {

inline constexpr const char* kShopSiteFile =
    "[ServerData]\r\nRunWebServerNextTime=0\r\nRunSecureWebServerNextTime=0\r\n"
    "Servers=10.0.0.1:80/*50*4097*128*0*0\r\n"
    "[HTTPServerData-shop]\r\nDomain Count=2\r\nDomain0=*://a.test/x\r\nDomain1=*://Default\r\n"
    "[HTTPServerData]\r\nTargetServers=http://10.0.0.1:80/\r\n";

}  // namespace ky::test
