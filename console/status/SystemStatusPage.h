// The system status page: protection, definitions, update and scan schedule at a glance.
#pragma once

#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <memory>

#include "console/status/DefVersionsBox.h"

namespace hwconsole {

class Console;

class SystemStatusPage : public QWidget {
  Q_OBJECT

 public:
  SystemStatusPage(Console& console, std::shared_ptr<DefVersionsBox> versions, QWidget* parent);

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QLabel* Value(int id) const;
  void ShowProtection();
  void ShowCounts();
  void ShowLastUpdate();
  void ShowVersions();
  void ShowUpdateSchedule();
  void ShowLastScan();
  void ShowNextScan();

  Console& console_;
  std::shared_ptr<DefVersionsBox> versions_;
  QTimer* figures_;  // while shown: the figures others change (a scan, an update, a detection)
};

}  // namespace hwconsole
