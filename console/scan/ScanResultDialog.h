// The summary of one scan: finish time, scan type, definitions version, duration, the
// counts of objects scanned and threats found, and a row per threat with the action
// taken. Live: opened by the scan dialog with the results document, it saves the scan
// record and, on OK, has the host upload it and run the recovery. View: opened modally
// with a saved record, it only shows it.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QPointer>

#include <memory>
#include <vector>

#include "xml/HwResults.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace hwconsole {

class ScanHost;

class ScanResultDialog : public QDialog {
  Q_OBJECT

 public:
  // Live: scanKind 0 custom, 1 quick, 2 full; owner gets 1524 when the dialog closes.
  ScanResultDialog(ScanHost& host, int scanKind, const QString& resultsText, QObject* owner, QWidget* parent = nullptr);
  // View: a record file; host may be null (nothing to refresh).
  ScanResultDialog(ScanHost* host, const QString& recordPath, QWidget* parent = nullptr);

  // The record's file name (live mode, once saved), empty otherwise.
  const QString& RecordName() const { return recordName_; }

 public slots:
  void accept() override;
  // The close box and Escape.
  void reject() override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Build();
  void Load(bool live, int scanKind, const QString& source);
  void ShowThreatDetails();
  void PostClosed();

  ScanHost* host_;
  bool live_;
  QPointer<QObject> owner_;
  QString recordName_;
  bool closedPosted_ = false;
  QTreeWidget* list_ = nullptr;
  QPushButton* details_ = nullptr;
  QLabel* leftOut_ = nullptr;
  std::vector<std::unique_ptr<CHwThreat>> threats_;
  QPixmap logo_;
};

}  // namespace hwconsole
