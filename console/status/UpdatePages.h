// The update page and the update progress dialog.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

namespace hwconsole {

class Console;

class UpdateProgressDialog : public QDialog {
  Q_OBJECT

 public:
  UpdateProgressDialog(Console& console, QWidget* parent);

 public slots:
  // OK only once the run has finished or was cancelled.
  void reject() override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void ShowVersion();
  // Ends the run on screen: OK on, Cancel off, the bar stopped (full when done).
  void Finish(bool done);
  void CancelUpdate();
  // Keeps the run's outcome among a user's own records: root's are the service's.
  void KeepOwnRecord(const char* status);

  Console& console_;
  QString reason_;  // why the run failed, when the service said
  QLabel* version_;
  QProgressBar* progress_;
  QLabel* status_;
  QPushButton* ok_;
  QPushButton* cancel_;
  QPixmap logo_;
};

// Runs the progress dialog modally through the console's prompts; its result.
int RunUpdateProgress(Console& console, QWidget* owner);

class UpdatePage : public QWidget {
  Q_OBJECT

 public:
  UpdatePage(Console& console, QWidget* parent);

 protected:
  bool event(QEvent* event) override;

 private:
  QLabel* Value(int id) const;
  void ShowVersions();
  void ShowSettings();
  void StartUpdate();

  Console& console_;
};

}  // namespace hwconsole
