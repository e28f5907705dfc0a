// Ports for tests: a tray that records what it showed, and prompts that record what was
// asked and answer from a script.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <vector>

#include "console/Prompts.h"
#include "console/Tray.h"

namespace hwconsole::testing {

class RecordingTray : public Tray {
 public:
  struct Shown {
    int icon = 0;
    QString tip;
    bool balloon = false;
    QString title;
    QString text;
    int timeoutMs = 0;
  };

  bool available = true;
  bool added = false;
  QPointer<QObject> owner;
  std::vector<Shown> shown;  // Add and every Modify, in order
  // Runs when the menu pops up (pick an action there); the menu's items are read then.
  std::function<void(QMenu&)> onMenu;
  QStringList lastMenuTexts;

  bool Available() const override { return available; }
  void Add(QObject* owner, int icon, const QString& tip) override;
  void Modify(int icon, const QString& tip, const TrayBalloon* balloon) override;
  void Remove() override { added = false; }
  void PopUp(QMenu& menu, const QPoint& at) override;
  const Shown& Last() const { return shown.back(); }
  // The balloons shown, in order.
  std::vector<Shown> Balloons() const;
};

class ScriptedPrompts : public Prompts {
 public:
  struct Asked {
    QString text;
    QString title;
    BoxIcon icon = BoxIcon::kNone;
    BoxButtons buttons = BoxButtons::kOk;
  };

  std::vector<Asked> boxes;
  // Answers for the next boxes; kIdOk (or kIdYes for Yes/No boxes) when none is left.
  std::deque<int> boxAnswers;
  // Paths for the next choosers; an empty text (cancelled) when none is left.
  std::deque<QString> choices;
  QStringList choosers;  // titles of the choosers asked
  // Scripts for the next modal dialogs: each acts on the dialog shown (type, click) and
  // the dialog's result is answered. With none left, the dialog is cancelled.
  std::deque<std::function<void(QDialog&)>> dialogScripts;
  QStringList dialogs;  // objectNames of the modal dialogs run

  int Box(QWidget* owner, const QString& text, const QString& title, BoxIcon icon, BoxButtons buttons) override;
  QString ChooseOpenFile(QWidget* owner, const QString& title, const QString& folder, const QString& filter) override;
  QString ChooseSaveFile(QWidget* owner, const QString& title, const QString& folder, const QString& filter) override;
  QString ChooseFolder(QWidget* owner, const QString& title, const QString& folder) override;
  int RunModal(QDialog& dialog) override;
  // Texts of the boxes asked, in order.
  QStringList BoxTexts() const;

 private:
  QString NextChoice(const QString& title);
};

}  // namespace hwconsole::testing
