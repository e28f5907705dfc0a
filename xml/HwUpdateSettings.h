// "HwUpdateConfig.xml" in the program folder: how and when the definitions are updated.
//   UpdateConfig AutomaticUpdate TimeInterval UpdateProfile
//     globalserver profileId baseUrl productId vendor proxy
//     proxy / proxy-profile server port username password
//     localserver / Server name port active
// The proxy password is kept as plain text; only the file's permissions guard it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xml/HwNode.h"
#include "xml/HwXmlApi.h"

// One local update server.
class HWXML_API CHwUpdateServer {
 public:
  // E_POINTER without an element.
  explicit CHwUpdateServer(HwNode server);

  // `name`: the host name or address.
  std::string Server() const;
  void SetServer(std::string_view name);
  int Port() const;
  void SetPort(int port);
  int Active() const;
  void SetActive(int active);

 private:
  HwNode server_;
};

// The `localserver` list.
class HWXML_API CHwUpdateLocalServer {
 public:
  // E_POINTER without an element.
  explicit CHwUpdateLocalServer(HwNode localServer);

  // Every "//UpdateConfig/localserver/Server" of the document, in document order.
  std::vector<std::unique_ptr<CHwUpdateServer>> GetUpdateServers() const;
  // Appends <Server name="" port="1111" active="false"/>; no check for a like entry.
  std::unique_ptr<CHwUpdateServer> CreateUpdateServer();
  // Removes the first listed server whose `name` equals the given one's without regard
  // to case; the given object stays. E_POINTER when a server met before the match, or
  // the given one, lacks `name`.
  void RemoveServer(const CHwUpdateServer* server);

 private:
  HwNode localServer_;
};

// The first `proxy-profile`.
class HWXML_API CHwUpdateProxy {
 public:
  // E_POINTER without an element.
  explicit CHwUpdateProxy(HwNode proxyProfile);

  std::string ProxyServer() const;
  void SetProxyServer(std::string_view server);
  int Port() const;
  void SetPort(int port);
  std::string UserName() const;
  void SetUsername(std::string_view userName);
  std::string Password() const;
  void SetPassword(std::string_view password);

 private:
  HwNode proxyProfile_;
};

// The global update service.
class HWXML_API CHwUpdateGlobalServer {
 public:
  // E_POINTER without an element.
  explicit CHwUpdateGlobalServer(HwNode globalServer);

  int ProfileId() const;
  // `baseUrl`.
  std::string Url() const;
  int ProductId() const;
  // `vendor`.
  std::string Vender() const;
  // `proxy`: 1 the system's proxy settings, 2 no proxy, 3 the proxy profile.
  int ProxyProfile() const;
  void SetProxyProfile(int choice);
  // The first "//UpdateConfig/proxy/proxy-profile"; null without one.
  std::unique_ptr<CHwUpdateProxy> GetProxyServerDetails() const;

 private:
  HwNode globalServer_;
};

// The `UpdateConfig` root.
class HWXML_API CHwUpdateSettings {
 public:
  // E_POINTER without an element.
  explicit CHwUpdateSettings(HwNode updateConfig);

  int AutomaticUpdate() const;
  void SetAutomaticUpdate(int automatic);
  // Hours between automatic updates.
  int TimeInterval() const;
  void SetTimeInterval(int hours);
  // 1 local update servers, 2 the global update service.
  int UpdateProfile() const;
  void SetUpdateProfile(int profile);
  // The first "//UpdateConfig/globalserver" and "//UpdateConfig/localserver"; null
  // without one.
  std::unique_ptr<CHwUpdateGlobalServer> GetGlobalServer() const;
  std::unique_ptr<CHwUpdateLocalServer> GetLocalServer() const;

 private:
  HwNode updateConfig_;
};

class HWXML_API CHwUpdateSettingsFactory {
 public:
  // Loads "HwUpdateConfig.xml" of the program folder into a new document: 0 loaded, 1
  // not (the reverse of the other settings factories; the document is then empty and
  // nothing on disk changes).
  int Initailize();
  // Writes the whole document over that file. E_POINTER without a document or after a
  // failed load; a read-only file is refused and stays as it was.
  void Save();
  // The whole document as Save writes it, for a save made elsewhere (through a service).
  // E_POINTER without a document or after a failed load.
  std::string Text() const;
  // Releases the document; E_POINTER when none is held.
  void Close();
  // The first "//UpdateConfig"; null without one. E_POINTER without a document.
  std::unique_ptr<CHwUpdateSettings> GetUpdateSettings() const;

 private:
  std::shared_ptr<hwxml::HwDocument> document_;
};
