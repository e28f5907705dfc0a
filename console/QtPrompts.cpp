#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QMessageBox>

#include "console/Heading.h"
#include "console/Prompts.h"

namespace hwconsole {

namespace {

QMessageBox::StandardButtons ButtonsOf(BoxButtons buttons) {
  switch (buttons) {
    case BoxButtons::kOk: return QMessageBox::Ok;
    case BoxButtons::kOkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case BoxButtons::kYesNo: return QMessageBox::Yes | QMessageBox::No;
    case BoxButtons::kYesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case BoxButtons::kRetryCancel: return QMessageBox::Retry | QMessageBox::Cancel;
  }
  return QMessageBox::Ok;
}

QMessageBox::Icon IconOf(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::kNone: return QMessageBox::NoIcon;
    case BoxIcon::kError: return QMessageBox::Critical;
    case BoxIcon::kWarning: return QMessageBox::Warning;
    case BoxIcon::kInformation: return QMessageBox::Information;
    case BoxIcon::kQuestion: return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

int AnswerOf(int button) {
  switch (button) {
    case QMessageBox::Ok: return kIdOk;
    case QMessageBox::Yes: return kIdYes;
    case QMessageBox::No: return kIdNo;
    case QMessageBox::Retry: return kIdRetry;
    default: return kIdCancel;
  }
}

// A chooser given no folder opens where the user's files are, not where the console was
// started (often the root folder).
QString StartFolder(const QString& folder) { return folder.isEmpty() ? QDir::homePath() : folder; }

}  // namespace

std::unique_ptr<QMessageBox> QtPrompts::MakeBox(QWidget* owner, const QString& text, const QString& title, BoxIcon icon,
                                                BoxButtons buttons) {
  auto box = std::make_unique<QMessageBox>(IconOf(icon), title, text, ButtonsOf(buttons), owner);
  // A message box sizes itself to its text and buttons when shown, whatever its minimum
  // width: a row as wide as the title keeps a short message from cutting its title.
  FitTitle(*box);
  if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
    grid->addItem(new QSpacerItem(box->minimumWidth() - grid->contentsMargins().left() -
                                      grid->contentsMargins().right(),
                                  0, QSizePolicy::Fixed, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
  return box;
}

int QtPrompts::Box(QWidget* owner, const QString& text, const QString& title, BoxIcon icon, BoxButtons buttons) {
  return AnswerOf(MakeBox(owner, text, title, icon, buttons)->exec());
}

QString QtPrompts::ChooseOpenFile(QWidget* owner, const QString& title, const QString& folder, const QString& filter) {
  return QFileDialog::getOpenFileName(owner, title, StartFolder(folder), filter);
}

QString QtPrompts::ChooseSaveFile(QWidget* owner, const QString& title, const QString& folder, const QString& filter) {
  return QFileDialog::getSaveFileName(owner, title, StartFolder(folder), filter);
}

QString QtPrompts::ChooseFolder(QWidget* owner, const QString& title, const QString& folder) {
  return QFileDialog::getExistingDirectory(owner, title, StartFolder(folder));
}

int QtPrompts::RunModal(QDialog& dialog) {
  const int result = dialog.exec();
  return result == QDialog::Rejected ? kIdCancel : result;
}

}  // namespace hwconsole
