// The timed alert the remote commands show: the machine will reboot or shut down; it
// closes by itself after five seconds or when the user closes it.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QString>

namespace hwconsole {

class MessageAlertDialog : public QDialog {
  Q_OBJECT

 public:
  // mode: "REBOOTMSG" or "SHUTDOWNMSG", without regard to case.
  MessageAlertDialog(const QString& mode, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap logo_;
};

// The alert's text for a mode.
QString MessageAlertText(const QString& mode);

}  // namespace hwconsole
