#include "console/remote/MessageAlert.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "console/Heading.h"

namespace hwconsole {
namespace {

constexpr int kAlertMs = 5000;

}  // namespace

QString MessageAlertText(const QString& mode) {
  const bool shutdown = mode.compare(QStringLiteral("SHUTDOWNMSG"), Qt::CaseInsensitive) == 0;
  return (shutdown ? QStringLiteral("Your system will be shutdown in 5 minutes by the sys admin,\r\n")
                   : QStringLiteral("Your system will be reboot in 5 minutes by the sys admin,\r\n")) +
         QStringLiteral("Please save your working data. \r\n") +
         QStringLiteral("Please contact your local sys admin for aborting this task...");
}

MessageAlertDialog::MessageAlertDialog(const QString& mode, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("141"));
  logo_ = HeadingLogo();
  auto* text = new QLabel(MessageAlertText(mode), this);
  text->setObjectName(QStringLiteral("1346"));
  QFont bold = text->font();
  bold.setBold(true);
  bold.setPixelSize(12);
  text->setFont(bold);
  auto* layout = new QVBoxLayout(this);
  layout->addSpacing(48);
  layout->addWidget(text);
  QTimer::singleShot(kAlertMs, this, &QDialog::accept);
}

void MessageAlertDialog::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  // The logo at the top right, in the room kept above the text.
  PaintHeading(*this, logo_, 0, QColor());
}

}  // namespace hwconsole
