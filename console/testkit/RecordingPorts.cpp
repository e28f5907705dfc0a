#include "console/testkit/RecordingPorts.h"

#include <QAction>
#include <QMenu>

namespace hwconsole::testing {

void RecordingTray::Add(QObject* newOwner, int icon, const QString& tip) {
  added = true;
  owner = newOwner;
  shown.push_back({icon, tip, false, {}, {}, 0});
}

void RecordingTray::Modify(int icon, const QString& tip, const TrayBalloon* balloon) {
  Shown entry{icon, tip, balloon != nullptr, {}, {}, 0};
  if (balloon) {
    entry.title = balloon->title;
    entry.text = balloon->text;
    entry.timeoutMs = balloon->timeoutMs;
  }
  shown.push_back(entry);
}

void RecordingTray::PopUp(QMenu& menu, const QPoint&) {
  lastMenuTexts.clear();
  for (QAction* action : menu.actions()) lastMenuTexts.append(action->text());
  if (onMenu) onMenu(menu);
}

std::vector<RecordingTray::Shown> RecordingTray::Balloons() const {
  std::vector<Shown> balloons;
  for (const Shown& entry : shown) {
    if (entry.balloon) balloons.push_back(entry);
  }
  return balloons;
}

int ScriptedPrompts::Box(QWidget*, const QString& text, const QString& title, BoxIcon icon, BoxButtons buttons) {
  boxes.push_back({text, title, icon, buttons});
  if (!boxAnswers.empty()) {
    const int answer = boxAnswers.front();
    boxAnswers.pop_front();
    return answer;
  }
  return buttons == BoxButtons::kYesNo || buttons == BoxButtons::kYesNoCancel ? kIdYes : kIdOk;
}

QString ScriptedPrompts::NextChoice(const QString& title) {
  choosers.append(title);
  if (choices.empty()) return QString();
  QString choice = choices.front();
  choices.pop_front();
  return choice;
}

QString ScriptedPrompts::ChooseOpenFile(QWidget*, const QString& title, const QString&, const QString&) {
  return NextChoice(title);
}

QString ScriptedPrompts::ChooseSaveFile(QWidget*, const QString& title, const QString&, const QString&) {
  return NextChoice(title);
}

QString ScriptedPrompts::ChooseFolder(QWidget*, const QString& title, const QString&) { return NextChoice(title); }

int ScriptedPrompts::RunModal(QDialog& dialog) {
  dialogs.append(dialog.objectName());
  if (dialogScripts.empty()) return kIdCancel;
  auto script = std::move(dialogScripts.front());
  dialogScripts.pop_front();
  dialog.setResult(0);
  dialog.show();
  script(dialog);
  const int result = dialog.isVisible() ? 0 : dialog.result();
  dialog.hide();
  return result == QDialog::Rejected ? kIdCancel : result;
}

QStringList ScriptedPrompts::BoxTexts() const {
  QStringList texts;
  for (const Asked& asked : boxes) texts.append(asked.text);
  return texts;
}

}  // namespace hwconsole::testing
