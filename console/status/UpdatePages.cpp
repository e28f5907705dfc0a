#include "console/status/UpdatePages.h"

#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include <string_view>

#include "console/Console.h"
#include "console/ConsoleEvents.h"
#include "console/Heading.h"
#include "console/ProgramFolder.h"
#include "console/status/RecordFolders.h"
#include "console/StatusMessages.h"
#include "console/TimeStamps.h"
#include "xml/HwApStatistics.h"
#include "xml/HwComError.h"
#include "xml/HwProgramFolder.h"
#include "xml/HwUpdateRecord.h"
#include "xml/HwUpdateSettings.h"

namespace hwconsole {
namespace {

QString LastUpdatePerformed() {
  try {
    return ShownStoredTime(QString::fromStdString(CHwApStatistics::GetLastUpdatePerfomed()));
  } catch (const CHwComError&) {
    return {};
  }
}

}  // namespace

UpdateProgressDialog::UpdateProgressDialog(Console& console, QWidget* parent) : QDialog(parent), console_(console) {
  setObjectName(QStringLiteral("170"));
  // Without a title of its own the window manager would show the program's name.
  setWindowTitle(QStringLiteral("Harrowind Update"));
  logo_ = HeadingLogo();
  version_ = new QLabel(this);
  version_->setObjectName(QStringLiteral("1318"));
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("1317"));
  progress_->setRange(0, 0);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("1319"));
  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setObjectName(QStringLiteral("1"));
  cancel_ = new QPushButton(QStringLiteral("Cancel Update"), this);
  cancel_->setObjectName(QStringLiteral("2"));
  auto* layout = new QVBoxLayout(this);
  layout->addSpacing(48);
  layout->addWidget(version_);
  layout->addWidget(progress_);
  layout->addWidget(status_);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  layout->addLayout(buttons);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, [this] { CancelUpdate(); });

  ShowVersion();
  console_.UpdateSlots().progressDialog = this;
  if (!console_.Links().StartUpdate()) {
    // Nothing will report on this run: it ends here, saying why.
    reason_ = console_.Protection() == ProtectionState::kRefused
                  ? QStringLiteral("the protection service refused it (ask to join the group harrowind)")
                  : QStringLiteral("the protection service did not start the update");
    status_->setText(QStringLiteral("Failed: ") + reason_);
    Finish(false);
    console_.WriteEventRecord(QStringLiteral("Update"), QStringLiteral("Failed"));
    KeepOwnRecord("Failed");
    return;
  }
  ok_->setEnabled(false);
  console_.ShowUpdateBalloon(QStringLiteral("Update process has started"));
  console_.WriteEventRecord(QStringLiteral("Update"), QStringLiteral("Started"));
}

void UpdateProgressDialog::reject() {
  if (ok_->isEnabled()) QDialog::reject();
}

void UpdateProgressDialog::ShowVersion() {
  const CurrentThreatDefInfo& info = console_.GetThreatDefInfoForConsole();
  if (info.version.isEmpty()) {
    // The service gave no version: why, never an empty one.
    version_->setText(console_.NoAnswerText());
    return;
  }
  version_->setText(QStringLiteral("%1(%2)").arg(info.version, ShownStoredTime(info.releaseDate)));
}

void UpdateProgressDialog::Finish(bool done) {
  cancel_->setEnabled(false);
  ok_->setEnabled(true);
  // The bar stops with its task: full when it was done, empty otherwise.
  progress_->setRange(0, 1);
  progress_->setValue(done ? 1 : 0);
}

void UpdateProgressDialog::CancelUpdate() {
  console_.Links().StopUpdate();
  Finish(false);
}

void UpdateProgressDialog::KeepOwnRecord(const char* status) {
  // Root's are the service's.
  if (hwxml::SystemRecords()) return;
  const QString name = FreeRecordName(QStringLiteral("Update"), LocalNow());
  try {
    CHwUpdateLogFactory factory;
    if (factory.Initialize() != 0) return;
    const std::unique_ptr<CHwUpdateLog> record = factory.GetUpdateLog();
    if (record == nullptr) return;
    record->SetLatestDownloadedVersion(console_.LastThreatDefInfo().version.toStdString());
    record->SetSource(reason_.toStdString());
    record->SetStatus(status);
    factory.Save(name.toStdString());
  } catch (const CHwComError&) {
    console_.RecordNotWritten();
    return;
  }
  PostTo(console_.UpdateSlots().updateReport, kUpdateLogGenerated, 0, name);
}

bool UpdateProgressDialog::event(QEvent* event) {
  if (static_cast<int>(event->type()) == kUpdateFailedReason) {
    if (const auto* message = dynamic_cast<const HwEvent*>(event)) reason_ = message->Text();
    return true;
  }
  if (static_cast<int>(event->type()) != kDefsDownloadProgress) return QDialog::event(event);
  const auto* progress = dynamic_cast<const RecordEvent<DefsDownloadInfo>*>(event);
  if (progress == nullptr) return true;
  const DefsDownloadInfo& info = progress->Get();
  // The record's status is the service's: a run that found nothing newer is no update.
  const auto finished = [this](const char* text, const char* balloon, const char* outcome, bool refresh,
                               const char* status) {
    const bool done = std::string_view(outcome) == "Completed";
    // A failure says why when the service told.
    const QString why = !done && !reason_.isEmpty() ? QStringLiteral(": ") + reason_ : QString();
    status_->setText(QString::fromLatin1(text) + why);
    Finish(done);
    if (refresh) ShowVersion();
    console_.ShowUpdateStateBalloon(QString::fromLatin1(balloon) + why);
    console_.WriteEventRecord(QStringLiteral("Update"), QString::fromLatin1(outcome));
    KeepOwnRecord(status);
  };
  switch (info.status) {
    case 0:
      status_->setText(QStringLiteral("Downloading..."));
      progress_->setRange(0, static_cast<int>(std::max(0L, info.toDownload)));
      progress_->setValue(static_cast<int>(std::clamp(info.downloaded, 0L, std::max(0L, info.toDownload))));
      break;
    case 1: status_->setText(QStringLiteral("Applying update")); break;
    case 2: finished("Cancelled", "Update process has cancelled", "Cancelled", true, "Failed"); break;
    case 3: finished("Completed", "Update process has completed", "Completed", true, "Success"); break;
    case 4:
      finished("Already upto date. No update necassary", "Already upto date. No update necassary", "Completed", false,
               "No update");
      break;
    case 7: finished("Failed", "Update process has Failed", "Failed", true, "Failed"); break;
    default: break;
  }
  return true;
}

void UpdateProgressDialog::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  PaintHeading(*this, logo_, 43, QColor(128, 128, 128), 340);
}

int RunUpdateProgress(Console& console, QWidget* owner) {
  UpdateProgressDialog dialog(console, owner);
  return console.PromptsPort().RunModal(dialog);
}

struct UpdateRow {
  int labelId;
  const char* label;
  int valueId;
  const char* initial;
};

constexpr UpdateRow kUpdateRows[] = {
    {1052, "Threat Engine Version", 1014, ""},
    {1053, "Current Definition Version", 1054, ""},
    {1055, " Global Threat Engine Updated", 1056, ""},
    {1020, "Last Update Performed", 1057, ""},
    {1058, "Current Update Server", 1059, "Gloabal Update Server"},
    {1060, "Current Update Path", 1061, "Harrowind Global Servers"},
    {1062, "Automatic Update Status", 1063, ""},
    {1067, "Automatic Update Time Interval", 1064, ""},
};

UpdatePage::UpdatePage(Console& console, QWidget* parent) : QWidget(parent), console_(console) {
  setObjectName(QStringLiteral("UpdatePage"));
  auto* grid = new QGridLayout(this);
  int line = 0;
  for (const UpdateRow& row : kUpdateRows) {
    auto* label = new QLabel(QString::fromLatin1(row.label), this);
    label->setObjectName(QString::number(row.labelId));
    auto* value = new QLabel(QString::fromLatin1(row.initial), this);
    value->setObjectName(QString::number(row.valueId));
    grid->addWidget(label, line, 0);
    grid->addWidget(value, line, 1);
    ++line;
  }
  auto* update = new QPushButton(QStringLiteral("Update Now"), this);
  update->setObjectName(QStringLiteral("1065"));
  grid->addWidget(update, line, 1);
  connect(update, &QPushButton::clicked, this, [this] { StartUpdate(); });
  console_.UpdateSlots().updatePage = this;
  ShowVersions();
  ShowSettings();
}

QLabel* UpdatePage::Value(int id) const { return findChild<QLabel*>(QString::number(id)); }

bool UpdatePage::event(QEvent* event) {
  switch (static_cast<int>(event->type())) {
    case kStartFirstUpdate: StartUpdate(); return true;
    case kAutoUpdateCompleted: ShowVersions(); return true;
    case kUpdateSettingsChanged: ShowSettings(); return true;
    default: return QWidget::event(event);
  }
}

void UpdatePage::ShowVersions() {
  const CurrentThreatDefInfo& info = console_.GetThreatDefInfoForConsole();
  Value(1014)->setText(info.coreVersion);
  Value(1054)->setText(info.version.isEmpty() ? console_.NoAnswerText() : info.version);
  Value(1056)->setText(info.version.isEmpty() ? console_.NoAnswerText() : ShownStoredTime(info.releaseDate));
  Value(1057)->setText(LastUpdatePerformed());
}

void UpdatePage::ShowSettings() {
  try {
    CHwUpdateSettingsFactory factory;
    if (factory.Initailize() != 0) return;
    const std::unique_ptr<CHwUpdateSettings> settings = factory.GetUpdateSettings();
    if (settings == nullptr) return;
    const int profile = settings->UpdateProfile();
    if (profile == 1) {
      Value(1059)->setText(QStringLiteral("Local Update Server"));
      if (const auto local = settings->GetLocalServer()) {
        for (const auto& server : local->GetUpdateServers()) {
          if (server->Active() != 0) Value(1061)->setText(QString::fromStdString(server->Server()));
        }
      }
    } else if (profile == 2) {
      Value(1059)->setText(QStringLiteral("Global Update Server"));
      Value(1061)->setText(QStringLiteral("Harrowind Global Servers"));
    }
    Value(1063)->setText(settings->AutomaticUpdate() != 0 ? QStringLiteral("Enabled") : QStringLiteral("Disabled"));
    Value(1064)->setText(QStringLiteral("%1 hr(s)").arg(settings->TimeInterval()));
  } catch (const CHwComError&) {
  }
}

void UpdatePage::StartUpdate() {
  const std::optional<long> running = console_.Links().IsAutomaticUpdateRunning();
  if (running && *running == 1) {
    console_.PromptsPort().Box(this, QStringLiteral("The Automatic update is running"),
                               QStringLiteral("Harrowind Console"), BoxIcon::kInformation, BoxButtons::kOk);
    return;
  }
  if (console_.Seams().updateProgress) console_.Seams().updateProgress(console_, this);
  ShowVersions();
}

}  // namespace hwconsole
