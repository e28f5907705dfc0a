// The real-time protection page: the protection and e-mail switches, the counts and the
// last detection.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>

namespace hwconsole {

class Console;
struct ApThreatInfo;

class RealtimePage : public QWidget {
  Q_OBJECT

 public:
  RealtimePage(Console& console, QWidget* parent);

 protected:
  bool event(QEvent* event) override;

 private:
  void ShowProtectionLook(bool on);
  void ShowMailLook(bool on);
  void ShowDetection(const ApThreatInfo* detection);
  void ShowCounts();
  void Switch();
  void SwitchMail();

  Console& console_;
  QLabel* statePicture_;
  QLabel* stateText_;
  QPushButton* stateButton_;
  QLabel* mailPicture_;
  QLabel* mailText_;
  QPushButton* mailButton_;
};

}  // namespace hwconsole
