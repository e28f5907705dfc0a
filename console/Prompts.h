// The Prompts port: message boxes, file and folder choosers and modal dialogs go through
// it, so tests record what the console asked and script the user's answers.
#pragma once

#include <QMessageBox>
#include <QString>

#include <memory>

class QDialog;
class QWidget;

namespace hwconsole {

enum class BoxIcon { kNone, kError, kWarning, kInformation, kQuestion };
enum class BoxButtons { kOk, kOkCancel, kYesNo, kYesNoCancel, kRetryCancel };

// Answers, as the dialog results the console compares against.
enum BoxAnswer : int { kIdOk = 1, kIdCancel = 2, kIdRetry = 4, kIdYes = 6, kIdNo = 7 };

class Prompts {
 public:
  virtual ~Prompts() = default;
  // A modal message box; the answer is one of BoxAnswer.
  virtual int Box(QWidget* owner, const QString& text, const QString& title, BoxIcon icon, BoxButtons buttons) = 0;
  // Choosers: the chosen path, or an empty text when the user cancelled.
  virtual QString ChooseOpenFile(QWidget* owner, const QString& title, const QString& folder,
                                 const QString& filter) = 0;
  virtual QString ChooseSaveFile(QWidget* owner, const QString& title, const QString& folder,
                                 const QString& filter) = 0;
  virtual QString ChooseFolder(QWidget* owner, const QString& title, const QString& folder) = 0;
  // Runs a dialog modally and answers its result: QDialog::Accepted is kIdOk, a rejected
  // dialog kIdCancel, any other code passed to done() as it stands.
  virtual int RunModal(QDialog& dialog) = 0;
};

// The real boxes and choosers (QMessageBox, QFileDialog, QDialog::exec).
class QtPrompts : public Prompts {
 public:
  int Box(QWidget* owner, const QString& text, const QString& title, BoxIcon icon, BoxButtons buttons) override;
  QString ChooseOpenFile(QWidget* owner, const QString& title, const QString& folder, const QString& filter) override;
  QString ChooseSaveFile(QWidget* owner, const QString& title, const QString& folder, const QString& filter) override;
  QString ChooseFolder(QWidget* owner, const QString& title, const QString& folder) override;
  int RunModal(QDialog& dialog) override;

  // The box Box runs, as wide as its title needs.
  static std::unique_ptr<QMessageBox> MakeBox(QWidget* owner, const QString& text, const QString& title, BoxIcon icon,
                                              BoxButtons buttons);
};

}  // namespace hwconsole
