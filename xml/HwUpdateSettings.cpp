#include "xml/HwUpdateSettings.h"

#include "xml/HwComError.h"
#include "xml/HwCommon.h"
#include "xml/HwFactory.h"
#include "xml/HwViews.h"

using hwxml::RequireElement;

namespace {

constexpr const char* kFileName = "HwUpdateConfig.xml";
constexpr const char* kUpdateConfig = "//UpdateConfig";
constexpr const char* kGlobalServer = "//UpdateConfig/globalserver";
constexpr const char* kLocalServer = "//UpdateConfig/localserver";
constexpr const char* kServers = "//UpdateConfig/localserver/Server";
constexpr const char* kProxyProfile = "//UpdateConfig/proxy/proxy-profile";
constexpr const char* kName = "name";
// A proxy profile and a server both keep their port here.
constexpr const char* kPort = "port";

}  // namespace

// CHwUpdateServer

CHwUpdateServer::CHwUpdateServer(HwNode server) : server_(RequireElement(std::move(server))) {}

std::string CHwUpdateServer::Server() const { return CHwCommon::GetAtrributeSTRINGValue(server_, kName); }
void CHwUpdateServer::SetServer(std::string_view name) { CHwCommon::SetAtrributeSTRINGValue(server_, kName, name); }
int CHwUpdateServer::Port() const { return CHwCommon::GetAtrributeINTValue(server_, kPort); }
void CHwUpdateServer::SetPort(int port) { CHwCommon::SetAtrributeINTValue(server_, kPort, port); }
int CHwUpdateServer::Active() const { return CHwCommon::GetAtrributeBOOLValue(server_, "active"); }
void CHwUpdateServer::SetActive(int active) { CHwCommon::SetAtrributeBOOLValue(server_, "active", active); }

// CHwUpdateLocalServer

CHwUpdateLocalServer::CHwUpdateLocalServer(HwNode localServer) : localServer_(RequireElement(std::move(localServer))) {}

std::vector<std::unique_ptr<CHwUpdateServer>> CHwUpdateLocalServer::GetUpdateServers() const {
  hwxml::HwDocument& document = hwxml::DocumentOf(localServer_);
  return hwxml::NewViews<CHwUpdateServer>(document, document.Select(kServers));
}

std::unique_ptr<CHwUpdateServer> CHwUpdateLocalServer::CreateUpdateServer() {
  hwxml::HwDocument& document = hwxml::DocumentOf(localServer_);
  const pugi::xml_node added = hwxml::AppendElementWith(document, hwxml::ElementOf(localServer_), "Server",
                                                        {{kName, ""}, {kPort, "1111"}, {"active", "false"}});
  return hwxml::NewView<CHwUpdateServer>(document, added);
}

void CHwUpdateLocalServer::RemoveServer(const CHwUpdateServer* server) {
  if (server == nullptr) hwxml::ThrowComError(E_POINTER);
  hwxml::HwDocument& document = hwxml::DocumentOf(localServer_);
  hwxml::RemoveFirstWithAttribute(document, hwxml::ElementOf(localServer_), kServers, kName, server->Server());
}

// CHwUpdateProxy

CHwUpdateProxy::CHwUpdateProxy(HwNode proxyProfile) : proxyProfile_(RequireElement(std::move(proxyProfile))) {}

std::string CHwUpdateProxy::ProxyServer() const { return CHwCommon::GetAtrributeSTRINGValue(proxyProfile_, "server"); }
void CHwUpdateProxy::SetProxyServer(std::string_view server) {
  CHwCommon::SetAtrributeSTRINGValue(proxyProfile_, "server", server);
}
int CHwUpdateProxy::Port() const { return CHwCommon::GetAtrributeINTValue(proxyProfile_, kPort); }
void CHwUpdateProxy::SetPort(int port) { CHwCommon::SetAtrributeINTValue(proxyProfile_, kPort, port); }
std::string CHwUpdateProxy::UserName() const { return CHwCommon::GetAtrributeSTRINGValue(proxyProfile_, "username"); }
void CHwUpdateProxy::SetUsername(std::string_view userName) {
  CHwCommon::SetAtrributeSTRINGValue(proxyProfile_, "username", userName);
}
std::string CHwUpdateProxy::Password() const { return CHwCommon::GetAtrributeSTRINGValue(proxyProfile_, "password"); }
void CHwUpdateProxy::SetPassword(std::string_view password) {
  CHwCommon::SetAtrributeSTRINGValue(proxyProfile_, "password", password);
}

// CHwUpdateGlobalServer

CHwUpdateGlobalServer::CHwUpdateGlobalServer(HwNode globalServer)
    : globalServer_(RequireElement(std::move(globalServer))) {}

int CHwUpdateGlobalServer::ProfileId() const { return CHwCommon::GetAtrributeINTValue(globalServer_, "profileId"); }
std::string CHwUpdateGlobalServer::Url() const { return CHwCommon::GetAtrributeSTRINGValue(globalServer_, "baseUrl"); }
int CHwUpdateGlobalServer::ProductId() const { return CHwCommon::GetAtrributeINTValue(globalServer_, "productId"); }
std::string CHwUpdateGlobalServer::Vender() const {
  return CHwCommon::GetAtrributeSTRINGValue(globalServer_, "vendor");
}
int CHwUpdateGlobalServer::ProxyProfile() const { return CHwCommon::GetAtrributeINTValue(globalServer_, "proxy"); }
void CHwUpdateGlobalServer::SetProxyProfile(int choice) {
  CHwCommon::SetAtrributeINTValue(globalServer_, "proxy", choice);
}

std::unique_ptr<CHwUpdateProxy> CHwUpdateGlobalServer::GetProxyServerDetails() const {
  hwxml::HwDocument& document = hwxml::DocumentOf(globalServer_);
  return hwxml::NewView<CHwUpdateProxy>(document, document.SelectFirst(kProxyProfile));
}

// CHwUpdateSettings

CHwUpdateSettings::CHwUpdateSettings(HwNode updateConfig) : updateConfig_(RequireElement(std::move(updateConfig))) {}

int CHwUpdateSettings::AutomaticUpdate() const {
  return CHwCommon::GetAtrributeBOOLValue(updateConfig_, "AutomaticUpdate");
}
void CHwUpdateSettings::SetAutomaticUpdate(int automatic) {
  CHwCommon::SetAtrributeBOOLValue(updateConfig_, "AutomaticUpdate", automatic);
}
int CHwUpdateSettings::TimeInterval() const { return CHwCommon::GetAtrributeINTValue(updateConfig_, "TimeInterval"); }
void CHwUpdateSettings::SetTimeInterval(int hours) {
  CHwCommon::SetAtrributeINTValue(updateConfig_, "TimeInterval", hours);
}
int CHwUpdateSettings::UpdateProfile() const { return CHwCommon::GetAtrributeINTValue(updateConfig_, "UpdateProfile"); }
void CHwUpdateSettings::SetUpdateProfile(int profile) {
  CHwCommon::SetAtrributeINTValue(updateConfig_, "UpdateProfile", profile);
}

std::unique_ptr<CHwUpdateGlobalServer> CHwUpdateSettings::GetGlobalServer() const {
  hwxml::HwDocument& document = hwxml::DocumentOf(updateConfig_);
  return hwxml::NewView<CHwUpdateGlobalServer>(document, document.SelectFirst(kGlobalServer));
}

std::unique_ptr<CHwUpdateLocalServer> CHwUpdateSettings::GetLocalServer() const {
  hwxml::HwDocument& document = hwxml::DocumentOf(updateConfig_);
  return hwxml::NewView<CHwUpdateLocalServer>(document, document.SelectFirst(kLocalServer));
}

// CHwUpdateSettingsFactory

int CHwUpdateSettingsFactory::Initailize() {
  bool loaded = false;
  document_ = hwxml::LoadProgramFile(kFileName, loaded);
  return loaded ? 0 : 1;
}

void CHwUpdateSettingsFactory::Save() { hwxml::SaveProgramFile(document_, kFileName); }

std::string CHwUpdateSettingsFactory::Text() const { return hwxml::Held(document_).Text(); }

void CHwUpdateSettingsFactory::Close() { hwxml::ReleaseHeld(document_); }

std::unique_ptr<CHwUpdateSettings> CHwUpdateSettingsFactory::GetUpdateSettings() const {
  hwxml::HwDocument& document = hwxml::Held(document_);
  return hwxml::NewView<CHwUpdateSettings>(document, document.SelectFirst(kUpdateConfig));
}
