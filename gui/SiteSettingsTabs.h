// The tabs of a reverse-proxy site's page that are tables of rows
// (SettingsBinder.h): Options, SSL/TLS Encryption, URL Rewrite, Header
// Rewrite and Anti Hot-Link, with the little each needs by hand (the
// connection-limit track bar, the fixed-text buttons, the rewrite tester,
// the certificate dialog).
#pragma once

#include "gui/SettingsBinder.h"

namespace ky {

class TReverseProxyFrame;

const BinderPage& SiteOptionsPage();
const BinderPage& SiteEncryptionPage();
const BinderPage& SiteURLRewritePage();
const BinderPage& SiteHeaderRewritePage();
const BinderPage& SiteAntiHotLinkPage();

// Tab sheet name and page of each table, in tab order.
struct SiteTablePage {
  std::string_view SheetName;
  const BinderPage& (*Page)();
};
std::span<const SiteTablePage> SiteTablePages();

// Builds the table tabs of the page and wires their hand-written parts.
void BuildSiteTableTabs(TReverseProxyFrame& frame);

}  // namespace ky
