// "HwMisc.xml" in the program folder: the settings that belong to no scanner.
//   HwMisc
//     notifications / realtime enable time-interval; scan enable; update enable
//     Console Server PolicyPort Enabled        (the remote management console)
//     HwMiscSettings firstrun
//     HwQd enabled text                        (the password of the settings pages)
// Attribute names are cased exactly so ("enable", "Enabled", "enabled"). The password is
// kept as plain text, exactly as set; only the file's permissions guard it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "xml/HwNode.h"
#include "xml/HwXmlApi.h"

// Notifications and the management console. Every operation finds its element afresh;
// without it the flags read 0, the interval -1, the port 0 and the server an empty
// text, and the setters change nothing. E_POINTER without a document.
class HWXML_API CHwMiscNotifications {
 public:
  explicit CHwMiscNotifications(HwNode document);

  int RealTimeNotificationsEnabled() const;
  void SetRealTimeNotificationsEnabled(int enabled);
  int NotificationTimeInterval() const;
  void SetNotificationTimeInterval(int interval);
  int ScanNotifications() const;
  void SetScanNotifications(int enabled);
  int UpdateNotifications() const;
  void SetUpdateNotifications(int enabled);
  std::string GetServer() const;
  void SetServer(std::string_view server);
  int GetPolicyPort() const;
  void SetPolicyPort(int port);
  int ConsoleEnabled() const;
  void SetConsoleEnabled(int enabled);

 private:
  HwNode document_;
};

// Whether the console starts for the first time; 0 without `HwMiscSettings`, whose
// absence also leaves the setter without effect. E_POINTER without a document.
class HWXML_API CHwMiscSettings {
 public:
  explicit CHwMiscSettings(HwNode document);

  int FirstRun() const;
  // The setter.
  void FirstRunValue(int firstRun);

 private:
  HwNode document_;
};

// The `HwQd` element. A view without one raises E_POINTER on use.
class HWXML_API CHwPasswordSettings {
 public:
  explicit CHwPasswordSettings(HwNode hwQd);

  int Enabled() const;
  void SetEnabled(int enabled);
  std::string Text() const;
  void SetText(std::string_view text);

 private:
  HwNode hwQd_;
};

class HWXML_API CHwMiscSettingsFactory {
 public:
  // Loads "HwMisc.xml" of the program folder into a new document: 1 loaded, 0 not (the
  // document is then empty and nothing on disk changes).
  int Initailize();
  // Writes the whole document over that file. E_POINTER without a document or after a
  // failed load; a read-only file is refused and stays as it was.
  void Save();
  // The whole document as Save writes it, for a save made elsewhere (through a service).
  // E_POINTER without a document or after a failed load.
  std::string Text() const;
  // Releases the document when one is held.
  void Close();
  // On the whole document; null without a document.
  std::unique_ptr<CHwMiscNotifications> GetNotifications() const;
  // On the whole document, also without one (its operations then raise E_POINTER).
  std::unique_ptr<CHwMiscSettings> GetMiscSettings() const;
  // The first "//HwMisc/HwQd"; null without one. E_POINTER without a document.
  std::unique_ptr<CHwPasswordSettings> GetPasswordSettings() const;

 private:
  std::shared_ptr<hwxml::HwDocument> document_;
};
