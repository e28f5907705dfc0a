// The console password prompt: one password box, OK and Cancel. OK ends the prompt only
// when the typed text matches the console password (letter case ignored); otherwise it
// says "Entered password is invalid", empties the box and stays. Escape does nothing.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QString>

class QLineEdit;

namespace hwconsole {

class Prompts;

class PasswordPrompt : public QDialog {
  Q_OBJECT

 public:
  PasswordPrompt(QString password, Prompts& prompts, QWidget* parent = nullptr);
  QLineEdit* PasswordBox() const { return box_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap logo_;
  void Check();

  QString password_;
  Prompts& prompts_;
  QLineEdit* box_;
};

}  // namespace hwconsole
