#include "console/PasswordPrompt.h"

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/Heading.h"
#include "console/ProgramFolder.h"
#include "console/Prompts.h"

namespace hwconsole {

PasswordPrompt::PasswordPrompt(QString password, Prompts& prompts, QWidget* parent)
    : QDialog(parent), password_(std::move(password)), prompts_(prompts), box_(new QLineEdit(this)) {
  setObjectName(QStringLiteral("180"));
  setWindowTitle(QStringLiteral("System Protection Settings"));
  box_->setObjectName(QStringLiteral("1256"));
  box_->setEchoMode(QLineEdit::Password);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(QDialogButtonBox::Ok);
  QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
  ok->setObjectName(QStringLiteral("1"));
  cancel->setObjectName(QStringLiteral("2"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &PasswordPrompt::Check);
  connect(cancel, &QPushButton::clicked, this, [this] { done(kIdCancel); });
  logo_ = ProgramPicture(QStringLiteral("PNG\\admin_setting_logo_password.png"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(11, kLogoRoom, 11, 11);
  layout->addWidget(new QLabel(QStringLiteral("Enter Password"), this));
  layout->addWidget(box_);
  layout->addWidget(buttons);
  box_->setFocus();
  FitTitle(*this);
}

void PasswordPrompt::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  PaintHeading(*this, logo_, kLogoRoom - 4, QColor(128, 128, 128));
}

void PasswordPrompt::keyPressEvent(QKeyEvent* event) {
  // Escape never closes the prompt; Enter is OK.
  if (event->key() == Qt::Key_Escape) return;
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    Check();
    return;
  }
  QDialog::keyPressEvent(event);
}

void PasswordPrompt::Check() {
  if (box_->text().compare(password_, Qt::CaseInsensitive) == 0) {
    done(kIdOk);
    return;
  }
  prompts_.Box(nullptr, QStringLiteral("Entered password is invalid"), QStringLiteral("System Protection Settings"),
               BoxIcon::kInformation, BoxButtons::kOk);
  box_->clear();
  box_->setFocus();
}

}  // namespace hwconsole
