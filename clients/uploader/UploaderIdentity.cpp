// The machine's identity as the uploads name it.
#include <cstdio>

#include "clients/uploader/HwLogUploader.h"
#include "platform/network.h"

CHwAllLogUploader::CHwAllLogUploader() = default;
CHwAllLogUploader::~CHwAllLogUploader() = default;

std::string CHwAllLogUploader::GetMacAddress() {
  const std::vector<platform::AdapterAddress> adapters = platform::GetAdapterAddresses();
  if (adapters.empty()) return {};
  const auto& a = adapters.back().address;
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
  return text;
}

std::string CHwAllLogUploader::GetComputerNameW() { return platform::GetHostName(); }

std::string CHwAllLogUploader::GetLocalIpAddress() {
  // The host name often resolves to loopback only: then an interface's address is the
  // one the server can reach.
  for (const std::string& address : platform::ResolveHostIPv4(platform::GetHostName())) {
    if (!platform::IsLoopbackIPv4(address)) return address;
  }
  const std::vector<std::string> interfaces = platform::GetInterfaceIPv4Addresses();
  return interfaces.empty() ? std::string() : interfaces.front();
}

std::string CHwAllLogUploader::GetDomainName() { return platform::GetLanGroup(); }
