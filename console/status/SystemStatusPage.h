// The system status page: protection, definitions, update and scan schedule at a glance.
#pragma once

#include <QLabel>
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
};

}  // namespace hwconsole
