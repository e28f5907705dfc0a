#include "console/status/SystemStatusPage.h"

#include <QGridLayout>

#include "console/Console.h"
#include "console/ConsoleEvents.h"
#include "console/ConsoleLimits.h"
#include "console/StatusMessages.h"
#include "console/TimeStamps.h"
#include "console/status/StatusTexts.h"
#include "xml/HwApStatistics.h"
#include "xml/HwComError.h"
#include "xml/HwUpdateSettings.h"

namespace hwconsole {
namespace {

struct Row {
  int labelId;
  const char* label;
  int valueId;
};

constexpr Row kRows[] = {
    {1000, "Status", 1003},
    {1001, "Action on Threat Detection", 1004},
    {1002, "Total Threats Detected till Date", 1005},
    {1012, "Last Update Performed", 1013},
    {1014, "Threat Engine Version", 1015},
    {1016, "Global Threat Engine Updated", 1017},
    {1018, "Update Schedule", 1019},
    {1020, "Last Scan Performed", 1021},
    {1022, "Next Scheduled Scan", 1023},
};

QString Text(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

SystemStatusPage::SystemStatusPage(Console& console, std::shared_ptr<DefVersionsBox> versions, QWidget* parent)
    : QWidget(parent), console_(console), versions_(std::move(versions)) {
  setObjectName(QStringLiteral("SystemStatusPage"));
  auto* grid = new QGridLayout(this);
  int line = 0;
  for (const Row& row : kRows) {
    auto* label = new QLabel(QString::fromLatin1(row.label), this);
    label->setObjectName(QString::number(row.labelId));
    auto* value = new QLabel(this);
    value->setObjectName(QString::number(row.valueId));
    grid->addWidget(label, line, 0);
    grid->addWidget(value, line, 1);
    ++line;
  }
  console_.StatusPage() = this;
  // A scan or an update of root's or another console's is shown while the page is open.
  figures_ = new QTimer(this);
  figures_->setInterval(kStatusPollMs);
  connect(figures_, &QTimer::timeout, this, [this] {
    ShowCounts();
    ShowLastUpdate();
    ShowLastScan();
  });
  ShowProtection();
  ShowCounts();
  ShowVersions();
  ShowUpdateSchedule();
  ShowLastScan();
  ShowNextScan();
}

QLabel* SystemStatusPage::Value(int id) const { return findChild<QLabel*>(QString::number(id)); }

bool SystemStatusPage::event(QEvent* event) {
  switch (static_cast<int>(event->type())) {
    case kStatusApRefresh: ShowProtection(); return true;
    case kUpdateStatusRefresh: ShowVersions(); return true;
    case kStatusUpdateSettingsRefresh: ShowUpdateSchedule(); return true;
    case kStatusScanRefresh: ShowLastScan(); return true;
    case kStatusScheduleRefresh: ShowNextScan(); return true;
    default: return QWidget::event(event);
  }
}

void SystemStatusPage::showEvent(QShowEvent* event) {
  ShowCounts();
  ShowLastUpdate();
  ShowLastScan();
  figures_->start();
  QWidget::showEvent(event);
}

void SystemStatusPage::hideEvent(QHideEvent* event) {
  figures_->stop();
  QWidget::hideEvent(event);
}

void SystemStatusPage::ShowProtection() {
  Value(1003)->setText(Console::ProtectionText(console_.ReadProtection()));
  Value(1004)->setText(console_.Ap().badApplicationAction == 4 ? QStringLiteral("Disinfect/Quarantine")
                                                               : QStringLiteral("Block"));
}

void SystemStatusPage::ShowCounts() {
  Value(1005)->setText(QString::number(console_.Ap().blocked + console_.Ap().quarantined));
}

void SystemStatusPage::ShowLastUpdate() {
  try {
    Value(1013)->setText(ShownStoredTime(Text(CHwApStatistics::GetLastUpdatePerfomed())));
  } catch (const CHwComError&) {
    Value(1013)->clear();
  }
}

void SystemStatusPage::ShowVersions() {
  const CurrentThreatDefInfo& info = console_.GetThreatDefInfoForConsole();
  Value(1015)->setText(info.coreVersion);
  Value(1017)->setText(info.version.isEmpty() ? console_.NoAnswerText() : ShownStoredTime(info.releaseDate));
  versions_->Set(info.coreVersion.toStdString(), info.releaseDate.toStdString());
}

void SystemStatusPage::ShowUpdateSchedule() {
  // Settings this user may not read are no schedule switched off.
  QString shown = QStringLiteral("Unknown: the update settings could not be read");
  try {
    CHwUpdateSettingsFactory factory;
    if (factory.Initailize() == 0) {
      if (const auto settings = factory.GetUpdateSettings()) {
        shown = settings->AutomaticUpdate() != 0
                    ? QStringLiteral("Enabled(Time interval:%1 hrs)").arg(settings->TimeInterval())
                    : QStringLiteral("Disabled");
      }
    }
  } catch (const CHwComError&) {
  }
  Value(1019)->setText(shown);
}

void SystemStatusPage::ShowLastScan() {
  // The machine's last scan is the members' business: a refused user is told why instead.
  if (console_.Protection() == ProtectionState::kRefused) {
    Value(1021)->setText(Console::ProtectionText(ProtectionState::kRefused));
    return;
  }
  QString shown;
  try {
    shown = Text(CHwApStatistics::GetLastScanPerfomed());
  } catch (const CHwComError&) {
  }
  Value(1021)->setText(shown.isEmpty() ? QStringLiteral("N/A") : ShownStoredTime(shown));
}

void SystemStatusPage::ShowNextScan() {
  Value(1023)->setText(ShownStoredTime(Text(hwstatus::NextScheduledScanText())));
}

}  // namespace hwconsole
