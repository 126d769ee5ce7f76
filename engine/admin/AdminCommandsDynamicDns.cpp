// The dynamic-DNS domain commands, on the server container's updater. While the
// engine has no updater the list is empty: no domain can be added (result
// "false"), deleting one succeeds with nothing to do, and a command on a
// named domain fails as for a name no domain bears.
#include "engine/admin/AdminCommands.h"
#include "engine/admin/AdminServer.h"
#include "engine/service/ServerContainer.h"

namespace ky {

namespace {

// Maps the dynamic-DNS commands onto the updater that the server container hands out, fetching it
// anew for each command so that no pointer is kept between them. UpdaterOf gives null both without
// a container and without an updater. Listing, adding and deleting handle that null themselves,
// while the commands on one domain's parameters and status go through UpdaterFor, which throws
// AdminCommandFailure instead.
DynDnsUpdaterInterface* UpdaterOf(AdminServer& server) {
  serverContainer* container = server.Container();
  return container == nullptr ? nullptr : container->GetDynDns();
}

// The updater that holds the named domain; throws otherwise.
DynDnsUpdaterInterface& UpdaterFor(AdminServer& server, std::string_view name) {
  DynDnsUpdaterInterface* updater = UpdaterOf(server);
  if (updater == nullptr) throw AdminCommandFailure("no dynamic-DNS domain " + std::string(name));
  return *updater;
}

void GetDomains(AdminServer& server, const ZtData&, ZtData& answer) {
  DynDnsUpdaterInterface* updater = UpdaterOf(server);
  answer.SetValue(zt::dynamicDNSDomainList, updater == nullptr ? std::string() : updater->GetDomainNames().CommaText());
}

void AddDomain(AdminServer& server, const ZtData& request, ZtData& answer) {
  const std::string name = request.GetValue(zt::dynamicDNSDomainName);
  DynDnsUpdaterInterface* updater = UpdaterOf(server);
  // Both refusals give the same "false". The name is tested before AddDomain sees it, so one with
  // a line end or a zero byte, such as "a\nb", never reaches the updater.
  if (updater == nullptr || !IsStorableText(name)) {
    answer.SetValue(zt::result, zt::kFalse);
    return;
  }
  updater->AddDomain(name);
  answer.SetValue(zt::result, zt::kTrue);
}

void DeleteDomain(AdminServer& server, const ZtData& request, ZtData& answer) {
  if (DynDnsUpdaterInterface* updater = UpdaterOf(server)) {
    updater->DeleteDomain(request.GetValue(zt::dynamicDNSDomainName));
  }
  answer.SetValue(zt::result, zt::kTrue);
}

void GetParameters(AdminServer& server, const ZtData& request, ZtData& answer) {
  const std::string name = request.GetValue(zt::dynamicDNSDomainName);
  DynDnsUpdaterInterface& updater = UpdaterFor(server, name);
  const std::string userName = updater.GetUserName(name);
  const std::string password = updater.GetPassword(name);
  const std::string type = updater.GetType(name);
  const bool autoDetect = updater.GetAutoDetectIP(name);
  const std::string manualAddress = updater.GetManualIP(name);
  // The parameters are already in locals at this point, and the status is read only afterwards, so
  // the answer shows the status that the reset leaves and not the one before it.
  updater.ResetStatus(name);
  answer.SetValue(zt::userName, userName);
  answer.SetValue(zt::password, password);
  answer.SetValue(zt::dynamicDNSType, type);
  answer.SetValue(zt::autoDetectWANIP, BoolText(autoDetect));
  // Carries the manual address as text, not a flag, whatever the field's name suggests;
  // SetParameters reads the address back from the same field.
  answer.SetValue(zt::manualDYNDNSEnabled, manualAddress);
  answer.SetValue(zt::dynDNSStatus, updater.GetStatus(name));
}

void SetParameters(AdminServer& server, const ZtData& request, ZtData& answer) {
  const std::string name = request.GetValue(zt::dynamicDNSDomainName);
  DynDnsUpdaterInterface& updater = UpdaterFor(server, name);
  // The argument order differs from the answer's in GetParameters: the address follows the user
  // name and the password comes last. Several arguments are texts, so a swapped pair could still
  // compile.
  updater.SetParameters(name, request.GetValue(zt::userName), request.GetValue(zt::manualDYNDNSEnabled),
                        TextToBool(request.GetValue(zt::autoDetectWANIP)), request.GetValue(zt::dynamicDNSType),
                        request.GetValue(zt::password));
  // No result field is set: the status is the whole answer.
  answer.SetValue(zt::dynDNSStatus, updater.GetStatus(name));
}

void GetStatus(AdminServer& server, const ZtData& request, ZtData& answer) {
  const std::string name = request.GetValue(zt::dynamicDNSDomainName);
  answer.SetValue(zt::dynDNSStatus, UpdaterFor(server, name).GetStatus(name));
}

constexpr AdminCommand kDynamicDnsAdminCommands[] = {
    {zt::GET_DYNAMIC_DNS_DOMAINS, GetDomains, OwnFiles::kKept},
    {zt::ADD_DYN_DNS_DOMAIN, AddDomain, OwnFiles::kKept},
    {zt::DELETE_DYN_DNS_DOMAIN, DeleteDomain, OwnFiles::kKept},
    {zt::GET_DYNAMIC_DNS_PARAMETERS, GetParameters, OwnFiles::kKept},
    {zt::SET_DYNAMIC_DNS_PARAMETERS, SetParameters, OwnFiles::kKept},
    {zt::GET_DYNAMIC_DNS_STATUS, GetStatus, OwnFiles::kKept},
};

}  // namespace

std::span<const AdminCommand> DynamicDnsAdminCommands() { return kDynamicDnsAdminCommands; }

}  // namespace ky
