#include "console/scan/ScanDialog.h"

#include <algorithm>

#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "console/ConsoleEvents.h"
#include "console/Heading.h"
#include "console/HostPaths.h"
#include "console/Prompts.h"
#include "console/scan/CustomScanProfile.h"
#include "console/scan/ScanDriver.h"
#include "console/scan/ScanDuration.h"
#include "console/scan/ScanHost.h"
#include "console/scan/ScanResultDialog.h"
#include "console/scan/ScanTexts.h"
#include "console/scan/ThreatDetailsDialog.h"
#include "console/scan/ThreatRows.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "xml/HwComError.h"

namespace hwconsole {

namespace {

constexpr int kQuarantineAllSetting = 0;
constexpr int kAutomaticSetting = 1;
constexpr int kManualRun = 1;
// Label 1205 shows whole minutes; a second keeps it at most a second late.
constexpr int kElapsedPeriodMs = 1000;

// The action menu's commands: the console's, then the safe-mode scanner's.
struct MenuIds {
  int quarantine, remove, allow, allowAlways, selectAll;
};
constexpr MenuIds kConsoleMenu = {32786, 32787, 32788, 32789, 32790};
constexpr MenuIds kSafeModeMenu = {32776, 32777, 32778, 32779, 32780};

template <typename Widget>
Widget* Named(Widget* widget, int id) {
  widget->setObjectName(QString::number(id));
  return widget;
}

}  // namespace

ScanDialog::ScanDialog(ScanHost& host, int scanKind, int runType, QObject* owner, QWidget* parent)
    : QDialog(parent),
      host_(host),
      scanKind_(scanKind),
      runType_(host.SafeMode() ? kManualRun : runType),
      owner_(owner) {
  setWindowTitle(QStringLiteral("Scan"));
  Build();
  startMillis_ = platform::NowUnixMillis();
  // A long path neither widens the window nor is cut at its end.
  item_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  item_->setMinimumWidth(1);
  itemText_ = item_->text();
  auto* clock = new QTimer(this);
  connect(clock, &QTimer::timeout, this, &ScanDialog::ShowElapsed);
  clock->start(kElapsedPeriodMs);
  actionSetting_ = ScanProfileAction(scanKind_);
}

ScanDialog::~ScanDialog() {
  // A window destroyed before its scan ended still tells its owner, once.
  if (!ended_ && owner_) PostTo(Target(owner_.data()), kScanDialogClosed);
}

ScanResultDialog* ScanDialog::ResultDialog() const { return result_.data(); }

void ScanDialog::Build() {
  const bool safeMode = host_.SafeMode();
  auto* layout = new QVBoxLayout(this);
  // Room for the heading's logo and line.
  logo_ = HeadingLogo();
  layout->setContentsMargins(11, 48, 11, 11);
  if (!safeMode)
    layout->addWidget(new QLabel(QStringLiteral(
        "Runs a scan on your selected scan targets for threats depending upon your selected scan profiles, scan "
        "settings and other related settings.")));
  group_ = Named(new QGroupBox(safeMode ? QStringLiteral("Current Scan") : QStringLiteral("Scan Targets")), 1199);
  auto* groupLayout = new QVBoxLayout(group_);
  stage_ = Named(new QLabel(safeMode ? QStringLiteral("Scanning") : QStringLiteral("Currently Scanning")), 1200);
  auto* files = Named(new QLabel(QStringLiteral("Files")), 1201);
  files->hide();
  item_ = Named(new QLabel(safeMode ? QStringLiteral("Scanning has started.....")
                                    : QStringLiteral("Scanning process has started.....")),
                1202);
  groupLayout->addWidget(stage_);
  groupLayout->addWidget(files);
  groupLayout->addWidget(item_);
  layout->addWidget(group_);
  elapsed_ = Named(new QLabel(QStringLiteral(".")), 1205);
  listLabel_ = Named(new QLabel(QStringLiteral("Detected Threats")), 1215);
  layout->addWidget(listLabel_);
  layout->addWidget(elapsed_);

  list_ = Named(new QTreeWidget, 1195);
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  SetThreatColumns(list_, {safeMode ? QStringLiteral("Infected File") : QStringLiteral("Infected Object"),
                           QStringLiteral("Threat Name"), QStringLiteral("Threat Category"),
                           QStringLiteral("Risk Level"), QStringLiteral("Action")});
  layout->addWidget(list_);

  auto* scanButtons = new QHBoxLayout;
  scanButtons->addStretch();
  pause_ = Named(new QPushButton(QStringLiteral("Pause")), 1197);
  stop_ = Named(new QPushButton(QStringLiteral("Stop")), 1198);
  scanButtons->addWidget(pause_);
  scanButtons->addWidget(stop_);
  layout->addLayout(scanButtons);

  auto* chooseButtons = new QHBoxLayout;
  choice_ = Named(new QComboBox, 1210);
  choice_->addItems({QStringLiteral("Select Action"), ChoiceText(kActionQuarantine), ChoiceText(kActionDelete),
                     ChoiceText(kActionIgnore), ChoiceText(kActionIgnoreAlways)});
  choice_->setCurrentIndex(0);
  selectAll_ = Named(new QPushButton(QStringLiteral("Select All")), 1079);
  details_ = Named(new QPushButton(QStringLiteral("Threat Details...")), 1212);
  cancel_ = Named(new QPushButton(QStringLiteral("Cancel")), 1148);
  clean_ = Named(new QPushButton(QStringLiteral("Clean")), 1214);
  for (QWidget* widget : std::initializer_list<QWidget*>{choice_, selectAll_, details_, cancel_, clean_}) {
    chooseButtons->addWidget(widget);
    widget->hide();
  }
  layout->addLayout(chooseButtons);

  const MenuIds ids = safeMode ? kSafeModeMenu : kConsoleMenu;
  menu_ = new QMenu(QStringLiteral("RecommandedAction"), this);
  const struct {
    int id;
    int code;  // 0: select all
  } entries[] = {{ids.quarantine, kActionQuarantine},
                 {ids.remove, kActionDelete},
                 {ids.allow, kActionIgnore},
                 {ids.allowAlways, kActionIgnoreAlways},
                 {ids.selectAll, 0}};
  for (const auto& entry : entries) {
    // Safe mode's menu names its items itself; the rows take the choices' texts.
    QString text = entry.code != 0 ? ChoiceText(entry.code)
                                   : (safeMode ? QStringLiteral("SelectAll") : QStringLiteral("Select All"));
    if (safeMode && entry.code == kActionQuarantine) text = QStringLiteral("Quarantine");
    QAction* action = menu_->addAction(text);
    action->setObjectName(QString::number(entry.id));
    const int code = entry.code;
    connect(action, &QAction::triggered, this, [this, code] {
      if (code == 0) {
        list_->setFocus();
        list_->selectAll();
      } else {
        Choose(code, true);
      }
    });
  }

  connect(pause_, &QPushButton::clicked, this, &ScanDialog::PauseOrResume);
  connect(stop_, &QPushButton::clicked, this, &ScanDialog::Stop);
  connect(choice_, &QComboBox::activated, this, [this](int index) {
    if (index == 0) {
      list_->clearSelection();
      return;
    }
    Choose(ChoiceCode(choice_->itemText(index)), false);
  });
  connect(selectAll_, &QPushButton::clicked, this, [this] {
    list_->setFocus();
    list_->selectAll();
  });
  connect(details_, &QPushButton::clicked, this, &ScanDialog::ShowThreatDetails);
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] {
    if (listReady_) ShowThreatDetails();
  });
  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    if (listReady_) menu_->popup(list_->viewport()->mapToGlobal(at));
  });
  connect(clean_, &QPushButton::clicked, this, &ScanDialog::Clean);
  connect(cancel_, &QPushButton::clicked, this, &ScanDialog::Cancel);
  resize(800, 560);
}

bool ScanDialog::event(QEvent* event) {
  const HwEvent* message = AsHwEvent(event);
  if (message == nullptr) return QDialog::event(event);
  switch (message->Number()) {
    case kScanCurrentItem:
      if (!ended_) {
        stage_->setText(ScannerStageText(static_cast<int>(message->WParam()), host_.SafeMode()));
        ShowItem(ShownPath(message->Text()));
      }
      return true;
    case kScanThreatDetected:
      if (const ScanThreatInfo* threat = RecordOf<ScanThreatInfo>(event); threat != nullptr && !ended_ && !Choosing()) {
        auto* row = new QTreeWidgetItem(list_);
        row->setText(0, ShownPath(threat->object));
        row->setText(1, threat->name);
        row->setText(2, threat->category);
        row->setText(3, RiskLevelText(static_cast<int>(threat->riskLevel)));
        row->setText(4, actionSetting_ == kQuarantineAllSetting ? QStringLiteral("Clean/Quarantine")
                                                                : AdviseTypeText(static_cast<int>(threat->adviseType)));
        for (int column = 1; column < 5; ++column) row->setTextAlignment(column, Qt::AlignCenter);
        list_->scrollToItem(row);
      }
      return true;
    case kScannerResultsReady:
      // Results after the end (a failed scan reports both) are dropped.
      if (!ended_ && !Choosing()) ScannerResultsReady(message->Text());
      return true;
    case kCleanerResultsReady:
      if (!ended_) End(message->Text(), false);
      return true;
    case kCurrentClean:
      if (!ended_) ShowItem(ShownPath(message->Text()));
      return true;
    default: return QDialog::event(event);
  }
}

void ScanDialog::ScannerResultsReady(const QString& document) {
  if (actionSetting_ == kQuarantineAllSetting || actionSetting_ == kAutomaticSetting) {
    stage_->setText(QStringLiteral("Cleanning Threat:"));
    return;
  }
  // Prompt mode. The worker waits for an answer exactly when the document lists a
  // threat; a document without one ends the scan here and asks nothing of the worker.
  auto results = std::make_unique<CHwResultsFactory>();
  std::vector<std::unique_ptr<CHwThreat>> threats;
  try {
    if (results->Initialize(document.toStdString()) == 0) threats = results->GetThreats();
  } catch (const CHwComError&) {
    threats.clear();
  }
  if (threats.empty()) {
    End(document, true);
    return;
  }
  results_ = std::move(results);
  threats_ = std::move(threats);
  EnterChoosing(document);
}

void ScanDialog::EnterChoosing(const QString& document) {
  scannerResults_ = document;
  stage_->setText(QStringLiteral("Cleanning Threat:"));
  group_->setTitle(QStringLiteral("Clean"));
  ShowItem(QString());
  listReady_ = true;
  mode_ = kChoosing;
  pause_->hide();
  stop_->hide();
  for (QWidget* widget : std::initializer_list<QWidget*>{choice_, selectAll_, details_, cancel_, clean_})
    widget->show();
  SetThreatColumns(list_,
                   {QStringLiteral("Threat Name"), QStringLiteral("Threat Category"), QStringLiteral("Risk Level"),
                    QStringLiteral("Action"), QStringLiteral("Infected Files Count")});
  try {
    for (const auto& threat : threats_) AddThreatRow(list_, *threat, ChoosingAdviseText(threat->RecomendedAction()));
  } catch (const CHwComError& error) {
    platform::OutputDebugString("A threat of the scan results could not be read: " + std::to_string(error.Error()));
  }
  choice_->setFocus();
}

void ScanDialog::Choose(int code, bool keepSelection) {
  if (code == 0) return;
  currentAction_ = code;
  const QString text = ChoiceText(code);
  for (QTreeWidgetItem* row : list_->selectedItems()) {
    const int index = list_->indexOfTopLevelItem(row);
    if (index < 0 || index >= static_cast<int>(threats_.size())) continue;
    row->setText(3, text);
    try {
      threats_[static_cast<std::size_t>(index)]->SetRecomendedAction(code);
    } catch (const CHwComError&) {
    }
  }
  if (!keepSelection) list_->clearSelection();
}

void ScanDialog::PauseOrResume() {
  IScanDriver& driver = host_.Driver();
  if (!paused_) {
    driver.PauseScan();
    paused_ = true;
    pause_->setText(QStringLiteral("Resume"));
    pause_->setObjectName(QStringLiteral("999"));
    stop_->setEnabled(false);
    Record("Paused", "Paused", true, "Scan has been paused", "Scheduled scan has been paused");
  } else {
    driver.ResumeScan();
    paused_ = false;
    pause_->setText(QStringLiteral("Pause"));
    pause_->setObjectName(QStringLiteral("1197"));
    stop_->setEnabled(true);
    Record("Resumed", "Resumed", false, "Scan has been resumed", "Scheduled scan has been resumed");
  }
}

void ScanDialog::Stop() {
  host_.Driver().StopScan();
  aborted_ = true;
}

void ScanDialog::Clean() {
  if (!results_) return;
  // The document held here is what the cleaner gets; temp.xml is a copy for the record,
  // and a copy that cannot be written changes nothing.
  std::string document;
  try {
    document = results_->Text();
  } catch (const CHwComError&) {
    return;
  }
  try {
    results_->Save("temp.xml");
  } catch (const CHwComError& error) {
    platform::OutputDebugString("temp.xml could not be written: " + std::to_string(error.Error()));
  }
  host_.Driver().RunCleaner(QString::fromStdString(document));
  clean_->setEnabled(false);
}

void ScanDialog::Cancel() {
  if (clean_->isEnabled()) {
    host_.Driver().StopWithoutClean();
  } else {
    host_.Driver().CancelClean();
  }
}

void ScanDialog::ShowThreatDetails() {
  const QList<QTreeWidgetItem*> selected = list_->selectedItems();
  if (selected.isEmpty()) return;
  const int index = list_->indexOfTopLevelItem(selected.front());
  if (index < 0 || index >= static_cast<int>(threats_.size())) return;
  ThreatDetailsDialog dialog(threats_[static_cast<std::size_t>(index)].get(), nullptr, nullptr, host_.SafeMode(), this);
  host_.PromptsPort().RunModal(dialog);
}

void ScanDialog::showEvent(QShowEvent* event) {
  // Recorded once the scan has started and its window shows, never for a refused start.
  if (!opened_) {
    opened_ = true;
    Record("Started", "Started", false, "Manual Scan Started", "Scheduled scan has started");
  }
  QDialog::showEvent(event);
}

void ScanDialog::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (ended_) return;
  aborted_ = true;
  if (Choosing()) {
    Cancel();
  } else {
    host_.Driver().StopScan();
  }
}

void ScanDialog::End(const QString& results, bool nothingToChoose) {
  ended_ = true;
  const Qt::WindowStates state = windowState();
  const bool wasVisible = isVisible();
  hide();
  result_ = new ScanResultDialog(host_, scanKind_, results, owner_.data(), this);
  result_->setWindowTitle(QStringLiteral("Scan Result"));
  result_->setWindowState(state);
  if (wasVisible) result_->show();
  if (aborted_) {
    Record("Aborted", "Aborted", true, "Scan has been aborted", "Scheduled scan has been aborted");
  } else {
    Record("Completed", "Completed", true, nothingToChoose ? "Scan has been completed" : "Scan has been Completed",
           "Scheduled scan has been completed");
  }
  aborted_ = false;
}

void ScanDialog::Record(const char* manual, const char* scheduled, bool stateBalloon, const char* manualBalloon,
                        const char* scheduledBalloon) {
  if (host_.SafeMode()) return;
  const bool isManual = runType_ == kManualRun;
  host_.WriteEventRecord(isManual ? QStringLiteral("Manual Scan") : QStringLiteral("Scheduled Scan"),
                         QString::fromLatin1(isManual ? manual : scheduled));
  const QString balloon = QString::fromLatin1(isManual ? manualBalloon : scheduledBalloon);
  if (stateBalloon) {
    host_.ShowScanStateBalloon(balloon);
  } else {
    host_.ShowScanBalloon(balloon);
  }
}

void ScanDialog::ShowItem(const QString& text) {
  itemText_ = text;
  item_->setToolTip(text);
  item_->setText(item_->fontMetrics().elidedText(text, Qt::ElideMiddle, std::max(item_->width(), 1)));
}

void ScanDialog::ShowElapsed() {
  elapsed_->setText(ElapsedMinutesText((platform::NowUnixMillis() - startMillis_) / 1000));
}

void ScanDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  ShowItem(itemText_);
}

void ScanDialog::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  PaintHeading(*this, logo_, 44, QColor(128, 128, 128));
}

}  // namespace hwconsole
