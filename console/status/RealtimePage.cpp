#include "console/status/RealtimePage.h"

#include <QGridLayout>
#include <QPixmap>

#include "console/Console.h"
#include "console/ConsoleEvents.h"
#include "console/HostPaths.h"
#include "console/ProgramFolder.h"
#include "console/status/RecordFolders.h"
#include "console/StatusMessages.h"
#include "console/status/StatusTexts.h"
#include "platform/debug_output.h"

namespace hwconsole {
namespace {

QPixmap Picture(bool on) {
  return ProgramPicture(on ? QStringLiteral("PNG\\enabled.png") : QStringLiteral("PNG\\dis.png"));
}

QLabel* MakeLabel(const QString& text, int id, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  if (id != 0) label->setObjectName(QString::number(id));
  return label;
}

const QString kMailNotSeparate =
    QStringLiteral("no separate e-mail protection on this host: mail is checked by Realtime Protection");

}  // namespace

RealtimePage::RealtimePage(Console& console, QWidget* parent) : QWidget(parent), console_(console) {
  setObjectName(QStringLiteral("RealtimeProtectionPage"));
  auto* grid = new QGridLayout(this);
  statePicture_ = MakeLabel(QString(), 0, this);
  statePicture_->setObjectName(QStringLiteral("StatePicture"));
  stateText_ = MakeLabel(QString(), 1048, this);
  stateButton_ = new QPushButton(this);
  mailPicture_ = MakeLabel(QString(), 0, this);
  mailPicture_->setObjectName(QStringLiteral("MailPicture"));
  mailText_ = MakeLabel(QString(), 1049, this);
  mailButton_ = new QPushButton(this);
  grid->addWidget(MakeLabel(QStringLiteral("Realtime Protection is"), 1028, this), 0, 0);
  grid->addWidget(statePicture_, 0, 1);
  grid->addWidget(stateText_, 0, 2);
  grid->addWidget(stateButton_, 0, 3);
  grid->addWidget(MakeLabel(QStringLiteral("e-mail Protection is"), 1037, this), 1, 0);
  grid->addWidget(mailPicture_, 1, 1);
  grid->addWidget(mailText_, 1, 2);
  grid->addWidget(mailButton_, 1, 3);
  const struct {
    int labelId;
    const char* label;
    int valueId;
  } rows[] = {{1031, "Total Threats Blocked", 1032}, {1033, "Total Threats Quarantined", 1034},
              {1035, "Total Threats Cleaned", 1036}, {1040, "Last File Detected ", 1041},
              {1042, "Last Threat Detected", 1043},  {1044, "Security Risk Level", 1045}};
  int line = 2;
  for (const auto& row : rows) {
    grid->addWidget(MakeLabel(QString::fromLatin1(row.label), row.labelId, this), line, 0);
    grid->addWidget(MakeLabel(QString(), row.valueId, this), line, 1, 1, 3);
    ++line;
  }
  // A switch hidden while the state is unknown keeps its room: the rows do not move.
  for (QPushButton* button : {stateButton_, mailButton_}) {
    QSizePolicy policy = button->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    button->setSizePolicy(policy);
  }
  connect(stateButton_, &QPushButton::clicked, this, [this] { Switch(); });
  // This host has no e-mail protection of its own: mail files are judged by real-time
  // protection like any file, so the mail row has nothing to switch and says so.
  mailButton_->setToolTip(kMailNotSeparate);
  mailText_->setWordWrap(true);  // the note wraps within the page's width

  console_.ReadProtection();
  ShowProtectionLook();
  console_.Ap().realtimePage = this;
  console_.Ap().realtimePageThread = this;
  ShowDetection(console_.Ap().kept ? &*console_.Ap().kept : nullptr);
  ShowCounts();
}

void RealtimePage::ShowProtectionLook() {
  ProtectionState state = console_.Protection();
  // A state refused to the user, or never given, is unknown: the user sees why, no picture
  // of on or off, and no switch, whose "Enable" or "Disable" would claim a state.
  const bool known = console_.ProtectionKnown();
  const bool on = console_.LastProtectionState();
  // A service that stops answering leaves the last state it gave shown (the tray says it
  // does not respond); one never heard from is said not to respond.
  if (state == ProtectionState::kNoAnswer && known) state = on ? ProtectionState::kOn : ProtectionState::kOff;
  const struct {
    QLabel* picture;
    QLabel* text;
    QPushButton* button;
    const char* disableId;
    const char* enableId;
  } rows[] = {{statePicture_, stateText_, stateButton_, "1030", "1605"},
              {mailPicture_, mailText_, mailButton_, "1039", "1607"}};
  for (const auto& row : rows) {
    if (known) {
      row.picture->setPixmap(Picture(on));
    } else {
      row.picture->clear();
    }
    row.text->setText(Console::ProtectionText(state));
    row.button->setText(on ? QStringLiteral("Disable") : QStringLiteral("Enable"));
    row.button->setObjectName(QString::fromLatin1(on ? row.disableId : row.enableId));
    row.button->setVisible(known);
    row.button->setEnabled(known && row.button != mailButton_);
  }
  if (known) mailText_->setText(Console::ProtectionText(state) + QStringLiteral(" (") + kMailNotSeparate + u')');
  console_.RefreshTrayIcon();
  PostTo(console_.StatusPage(), kStatusApRefresh);
}

void RealtimePage::ShowDetection(const ApThreatInfo* detection) {
  const auto value = [this](int id) { return findChild<QLabel*>(QString::number(id)); };
  if (detection == nullptr) {
    for (int id : {1041, 1043, 1045}) value(id)->setText(QStringLiteral("N/A"));
    return;
  }
  value(1041)->setText(QString::fromStdString(hwstatus::ShortenedPath(ShownPath(detection->object).toStdString())));
  value(1043)->setText(detection->name);
  value(1045)->setText(QString::fromStdString(hwstatus::RiskLevelText(static_cast<int>(detection->level))));
}

void RealtimePage::ShowCounts() {
  const long blocked = console_.Ap().blocked;
  const long quarantined = console_.Ap().quarantined;
  findChild<QLabel*>(QStringLiteral("1032"))->setText(QString::number(blocked));
  findChild<QLabel*>(QStringLiteral("1034"))->setText(QString::number(quarantined));
  findChild<QLabel*>(QStringLiteral("1036"))->setText(QString::number(blocked + quarantined));
}

void RealtimePage::Switch() {
  const bool enable = stateButton_->objectName() != QStringLiteral("1030");
  if (!enable && !console_.PasswordGate(this)) return;
  const CallAnswer answer = console_.SwitchProtection(enable);
  // The page, the tray and the records follow what the service did.
  ShowProtectionLook();
  if (answer != CallAnswer::kDone) {
    console_.PromptsPort().Box(this, Console::SwitchRefusedText(answer, console_.Protection()),
                               QStringLiteral("Harrowind Antivirus System"), BoxIcon::kError, BoxButtons::kOk);
    return;
  }
  console_.WriteEventRecord(QStringLiteral("RealTime"),
                            enable ? QStringLiteral("Enabled") : QStringLiteral("Disabled"));
}

bool RealtimePage::event(QEvent* event) {
  switch (static_cast<int>(event->type())) {
    case kApStateChanged:
      // The state as the service answered it, whatever the sender thought it was.
      console_.ReadProtection();
      ShowProtectionLook();
      return true;
    case kApThreatForPage:
      if (const auto* detection = dynamic_cast<const RecordEvent<ApThreatInfo>*>(event)) {
        ShowDetection(&detection->Get());
        ShowCounts();
      }
      return true;
    default: return QWidget::event(event);
  }
}

}  // namespace hwconsole
