// The scan pages: custom (what a custom scan covers, saved into the custom profile),
// quick and full (what their scans cover), each with its Scan button; and the "Manual
// Scan" host page that holds the three. A page owns the scan dialog it opened until the
// dialog tells it, with 1524, that the scan is over.
#pragma once

#include <QPointer>
#include <QWidget>

#include "console/Seams.h"

class QPushButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace hwconsole {

class ScanDialog;
class ScanHost;

class ScanPage : public QWidget {
  Q_OBJECT

 public:
  // kind: 0 custom, 1 quick, 2 full.
  ScanPage(ScanHost& host, int kind, QWidget* parent = nullptr);

  int Kind() const { return kind_; }
  QPushButton* ScanButton() const { return scan_; }
  // The scan dialog this page opened, while its scan runs.
  ScanDialog* OpenDialog() const { return dialog_; }
  // The Scan button: starts this page's scan and opens its dialog.
  void StartScan();

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // Before every scan of this page (the custom page keeps its tree); false: no scan.
  virtual bool BeforeScan() { return true; }
  void AddFixedItems(bool checkable);

  ScanHost& host_;
  const int kind_;
  QTreeWidget* tree_ = nullptr;
  QPushButton* scan_ = nullptr;
  QPointer<ScanDialog> dialog_;
  bool started_ = false;  // a scan of this page runs
};

class CustomScanPage : public ScanPage {
  Q_OBJECT

 public:
  explicit CustomScanPage(ScanHost& host, QWidget* parent = nullptr);
  ~CustomScanPage() override;

  // Keeps the tree: the console's in the user's own state folder, the safe-mode scanner's
  // in the custom profile (nothing is written when that file cannot be read). Empty when
  // kept, else why it was not.
  QString SaveTree();
  // "Add Item": a folder the user picks, as a drive path.
  void AddItem();
  // "Delete Item(s)": the checked path items.
  void DeleteItems();
  // "Select All" / "Deselect All".
  void ToggleSelectAll();

 protected:
  // A tree that could not be kept is said, and no scan starts.
  bool BeforeScan() override;

 private:
  QTreeWidgetItem* AddPath(const QString& path, bool checked);

  QPushButton* selectAll_ = nullptr;
};

class QuickScanPage : public ScanPage {
  Q_OBJECT

 public:
  explicit QuickScanPage(ScanHost& host, QWidget* parent = nullptr);
};

class FullScanPage : public ScanPage {
  Q_OBJECT

 public:
  explicit FullScanPage(ScanHost& host, QWidget* parent = nullptr);
};

// The three pages on tabs: the console's "Manual Scan" page and the safe-mode scanner's
// main dialog both hold one.
class ScanPagesSheet : public QWidget, public ManualScanPageHooks {
  Q_OBJECT

 public:
  explicit ScanPagesSheet(ScanHost& host, QWidget* parent = nullptr);

  CustomScanPage* Custom() const { return custom_; }
  QuickScanPage* Quick() const { return quick_; }
  FullScanPage* Full() const { return full_; }
  QTabWidget* Tabs() const { return tabs_; }

  void PrepareRemoteScan(int kind) override;
  QList<QWidget*> OpenScanDialogs() override;

 private:
  QTabWidget* tabs_;
  CustomScanPage* custom_;
  QuickScanPage* quick_;
  FullScanPage* full_;
};

}  // namespace hwconsole
