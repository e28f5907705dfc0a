// The protection monitors' dialog: thirteen lists of the four choices, each on its first.
// It stores nothing.
#pragma once

#include <QDialog>

namespace hwconsole {

class ConfigureRTProtectionDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ConfigureRTProtectionDialog(QWidget* parent);
};

}  // namespace hwconsole
