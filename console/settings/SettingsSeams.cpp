// The settings folder's seams: the Advanced Options sheet and the main window's System
// Recovery/Security page.
#include <memory>

#include "console/Console.h"
#include "console/Seams.h"
#include "console/settings/AdminSettingsSheet.h"
#include "console/settings/ConsoleSettingsPorts.h"
#include "console/settings/ToolsPage.h"

namespace hwconsole {
namespace {

// The ports live as long as the windows that use them.
struct SettingsPorts {
  explicit SettingsPorts(Console& console) : links(console), prompts(console) {}
  ConsoleSettingsLinks links;
  ConsoleSettingsPrompts prompts;
};

// Members are made before the bases that come after them: the ports before the page.
struct PortsFirst {
  explicit PortsFirst(Console& console) : ports(console) {}
  SettingsPorts ports;
};

class ConsoleToolsPage : private PortsFirst, public CHWToolsPropPage {
 public:
  ConsoleToolsPage(Console& console, QWidget* parent)
      : PortsFirst(console), CHWToolsPropPage(ports.links, ports.prompts, parent) {
    setObjectName(QStringLiteral("ToolsPage"));
  }
};

}  // namespace

void InstallSettingsSeams(ConsoleSeams& seams) {
  // One opener for the console's run: a second request while the sheet is open is ignored.
  auto busy = std::make_shared<bool>(false);
  seams.settingsSheet = [busy](Console& console, QWidget* owner) {
    if (*busy) return static_cast<int>(kIdCancel);
    *busy = true;
    SettingsPorts ports(console);
    int result = kIdCancel;
    if (ports.prompts.PasswordGate(owner)) {
      CHWAdminSettingsDlg sheet(ports.links, ports.prompts, owner);
      result = ports.prompts.RunModal(sheet) == kDialogOk ? kIdOk : kIdCancel;
    }
    *busy = false;
    return result;
  };
  seams.pages[kToolsPage] = [](Console& console, QWidget* parent) -> QWidget* {
    return new ConsoleToolsPage(console, parent);
  };
}

}  // namespace hwconsole
