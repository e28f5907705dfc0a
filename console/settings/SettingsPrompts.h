// The modal questions the settings windows ask: message boxes, file and folder choosers
// and the console password. The frame implements them with its prompts port; tests
// script them.
#pragma once

#include <optional>
#include <string>

class QDialog;
class QWidget;

namespace hwconsole {

inline constexpr int kDialogOk = 1;
inline constexpr int kDialogCancel = 2;

class SettingsPrompts {
 public:
  virtual ~SettingsPrompts() = default;

  // An application message box with an OK button.
  virtual void Message(QWidget* parent, const std::string& text) = 0;
  // One existing file to open (filter as "Signature Files(*.sgn)|*.sgn|"; empty: any);
  // nothing when cancelled.
  virtual std::optional<std::string> OpenFile(QWidget* parent, const std::string& filter) = 0;
  // A folder; nothing when cancelled.
  virtual std::optional<std::string> ChooseFolder(QWidget* parent, const std::string& title) = 0;
  // The password gate: true when the protected action may go on.
  virtual bool PasswordGate(QWidget* parent) = 0;
  // Runs a dialog modally: kDialogOk when it was accepted, kDialogCancel when not.
  virtual int RunModal(QDialog& dialog) = 0;
};

}  // namespace hwconsole
