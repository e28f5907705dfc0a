#include "console/settings/SettingsPage.h"

#include <cstdio>
#include <string>

#include "console/ConsoleSettings.h"
#include "console/settings/SettingsLogo.h"
#include "xml/HwComError.h"

namespace hwconsole {

SettingsPage::SettingsPage(const QString& title, const char* fileName, SettingsPrompts& prompts)
    : title_(title), fileName_(fileName), prompts_(prompts), line_(kLogoLineGrey) {
  // Nothing can be edited before the file is there to edit.
  setEnabled(false);
}

void SettingsPage::EnsureLoaded() {
  if (tried_) return;
  tried_ = true;
  bool loaded = false;
  try {
    loaded = Load();
  } catch (const CHwComError&) {
    // A file that loads but lacks an element the page needs is as unusable as one that
    // does not load.
    loaded = false;
  }
  logo_ = LoadSettingsLogo();
  LeaveRoomForLogo(*this);
  loaded_ = loaded;
  setEnabled(loaded_);
  if (!loaded_) ReportLoadFailure(prompts_, this, fileName_);
}

bool SettingsPage::ApplyChanges() {
  if (!loaded_ || !changed_) return true;
  try {
    Save();
  } catch (const CHwComError& error) {
    ReportSaveFailure(prompts_, this, fileName_, error.Error());
    return false;
  }
  changed_ = false;
  return true;
}

void SettingsPage::MarkChanged() {
  changed_ = true;
  emit ApplyWanted();
}

void SettingsPage::SetLogo(int x, const QColor& line) {
  logoX_ = x;
  line_ = line;
}

void SettingsPage::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  PaintSettingsLogo(*this, logo_, logoX_, line_);
}

void SettingsPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  EnsureLoaded();
}

void ReportLoadFailure(SettingsPrompts& prompts, QWidget* parent, const char* fileName) {
  if (SettingsFileIsRoots(fileName)) {
    prompts.Message(parent, std::string("The settings file ") + fileName +
                                " is root's: this account may not read it, so these settings are not shown here. "
                                "An administrator changes them.");
    return;
  }
  prompts.Message(parent, std::string("The settings file ") + fileName +
                              " could not be read. Its settings cannot be changed until it is repaired.");
}

void ReportSaveFailure(SettingsPrompts& prompts, QWidget* parent, const char* fileName, long error) {
  if (static_cast<HRESULT>(error) == E_ACCESSDENIED) {
    prompts.Message(parent, std::string("The change to ") + fileName +
                                " needs an administrator's authorisation, which was not given: nothing was saved. "
                                "Your changes are kept; press Apply to try again.");
    return;
  }
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(error) & 0xFFFFFFFFul);
  prompts.Message(parent, std::string("The settings could not be saved to ") + fileName + " (error " + code +
                              "). Your changes are kept; press Apply to try again.");
}

}  // namespace hwconsole
