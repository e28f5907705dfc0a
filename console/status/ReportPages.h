// The Reports page: an inner sheet of lists of the real-time, manual scan, update and
// event records and of the quarantine, filled from the record folders when made and kept
// current by the console's messages.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTreeWidget>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "console/status/RecordFolders.h"

namespace hwconsole {

class Console;

// A list of one record folder. Each row keeps the record's full path, or for the manual
// scans its file name.
class RecordReportPage : public QWidget {
  Q_OBJECT

 public:
  RecordReportPage(Console& console, hwstatus::RecordKind kind, QWidget* parent);
  QTreeWidget* List() const { return list_; }

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // The row's texts for a record file, or none when it does not load.
  std::optional<QStringList> RowOf(const QString& path, const QString& time) const;
  void AddRow(const QString& name, const QString& time, bool atTop);
  // The rows of the records there are now; the events newest first.
  void Fill();
  void ClearSelected();
  // The first selected row's record in its dialog: the threat's details, or the scan's
  // results.
  void ShowDetails();

  Console& console_;
  hwstatus::RecordKind kind_;
  QTreeWidget* list_;
  QPushButton* clear_;
  QPushButton* details_ = nullptr;
};

class QuarantineReportPage : public QWidget {
  Q_OBJECT

 public:
  QuarantineReportPage(Console& console, QWidget* parent);
  QTreeWidget* List() const { return list_; }

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // The rows of the records there are now, unplaced; none when they cannot be read.
  std::optional<std::vector<QTreeWidgetItem*>> ReadRows();
  // Shows the records there are now, newest first, the selection kept; the list is left
  // as it is when the same items are there.
  void Refill();
  // The row of a record text; none when it has no record.
  QTreeWidgetItem* RowOfRecord(const QString& text);
  void AddById(const QString& id);
  // Unquarantine or delete each selected item; a row goes only once its id has no record,
  // and the items that stay are named in a message.
  void ActOnSelected(bool restore);
  void Browse();
  void QuarantineChosen();
  void ShowDetails();

  Console& console_;
  QTreeWidget* list_;
  QLabel* unread_;  // why the list is empty when it could not be read
  QLineEdit* path_;
  QPushButton* quarantine_;
};

class ReportsPage : public QWidget {
  Q_OBJECT

 public:
  ReportsPage(Console& console, QWidget* parent);
};

}  // namespace hwconsole
