// Site configuration: the load and save steps of the groups it shares with
// content proxies (compression, cache exceptions: CompressionTypes.h, in the
// section every site file has; error pages: kSiteErrorPageFields, in the
// site's own section).
#include "engine/reverse_proxy/ReverseProxyPermissions.h"

namespace ky {

void ReverseProxyPermissions::LoadCompressionSettings() { LoadCompressionStep(siteName_, kHTTPServerDataSection); }

void ReverseProxyPermissions::SaveCompressionSettings() { SaveCompressionStep(siteName_, kHTTPServerDataSection); }

void ReverseProxyPermissions::LoadCacheExceptions() { LoadCacheExceptionsStep(siteName_, kHTTPServerDataSection); }

void ReverseProxyPermissions::SaveCacheExceptions() { SaveCacheExceptionsStep(siteName_, kHTTPServerDataSection); }

void ReverseProxyPermissions::LoadErrorPages() {
  LoadErrorPagesStep(siteName_, SiteSectionName(), kSiteErrorPageFields);
}

void ReverseProxyPermissions::SaveErrorPages() {
  SaveErrorPagesStep(siteName_, SiteSectionName(), kSiteErrorPageFields);
}

}  // namespace ky
