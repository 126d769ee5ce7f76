// Content-proxy instance: the load and save steps of the groups it shares
// with sites (compression, cache exceptions: CompressionTypes.h; error
// answers: kContentProxyErrorPageFields) on its own file and sections.
#include "engine/content_proxy/ContentProxyPermissions.h"

namespace ky {

void ContentProxyPermissions::LoadCompression() { LoadCompressionStep(instanceName_, kCProxyServerDataSection); }

void ContentProxyPermissions::SaveCompression() { SaveCompressionStep(instanceName_, kCProxyServerDataSection); }

void ContentProxyPermissions::LoadCacheExceptions() {
  LoadCacheExceptionsStep(instanceName_, kCProxyServerDataSection);
}

void ContentProxyPermissions::SaveCacheExceptions() {
  SaveCacheExceptionsStep(instanceName_, kCProxyServerDataSection);
}

void ContentProxyPermissions::LoadErrorPages() {
  LoadErrorPagesStep(instanceName_, ContentProxyErrorPageSection(instanceName_), kContentProxyErrorPageFields);
}

void ContentProxyPermissions::SaveErrorPages() {
  SaveErrorPagesStep(instanceName_, ContentProxyErrorPageSection(instanceName_), kContentProxyErrorPageFields);
}

}  // namespace ky
