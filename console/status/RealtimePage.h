// The real-time protection page: the protection and e-mail switches, the counts and the
// last detection. Mail is scanned by real-time protection: the e-mail row shows that state
// and its button is the same switch, through the service.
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
  // Both rows show the protection state the console last read.
  void ShowProtectionLook();
  void ShowDetection(const ApThreatInfo* detection);
  void ShowCounts();
  void Switch();

  Console& console_;
  QLabel* statePicture_;
  QLabel* stateText_;
  QPushButton* stateButton_;
  QLabel* mailPicture_;
  QLabel* mailText_;
  QPushButton* mailButton_;
};

}  // namespace hwconsole
