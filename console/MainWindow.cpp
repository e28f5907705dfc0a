#include "console/MainWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "console/Console.h"
#include "console/ConsoleSettings.h"
#include "console/ProgramFolder.h"
#include "console/QtTray.h"
#include "console/RealtimeDetails.h"
#include "console/ServiceSinks.h"
#include "console/UserCustomScan.h"
#include "console/StatusMessages.h"
#include "platform/debug_output.h"

namespace hwconsole {

namespace {

const QString kDisableText = QStringLiteral("Disable Realtime Protection");
const QString kEnableText = QStringLiteral("Enable Realtime Protection");
const QString kNoDefinitions = QStringLiteral("The Scan process can not continue, Please Update before do the scan");
const QString kScanRunning = QStringLiteral("The Scanner instance is running already");
const QString kScanNotStarted = QStringLiteral("The Scan process can not start: the scan service does not answer");
const QString kContactAddress = QStringLiteral("https://www.harrowind.com/contact");
const int kBannerHeight = 40;

const QString kTitles[] = {QStringLiteral("Custom Scan"), QStringLiteral("Quick Scan"), QStringLiteral("Full Scan")};

QAction* AddCommand(QMenu* menu, int command, const QString& text) {
  QAction* action = menu->addAction(text);
  action->setObjectName(QString::number(command));
  action->setData(command);
  return action;
}

// Definitions are missing when the version is "0" or "N/A", or when nobody answered.
bool DefinitionsMissing(const QString& version) {
  return version.isEmpty() || version.compare(QStringLiteral("0"), Qt::CaseInsensitive) == 0 ||
         version.compare(QStringLiteral("N/A"), Qt::CaseInsensitive) == 0;
}

}  // namespace

MainWindow::MainWindow(Console& console, ServiceSinks& sinks, Options options)
    : QDialog(nullptr), console_(console), options_(options) {
  setObjectName(QStringLiteral("102"));
  banner_ = ProgramPicture(QStringLiteral("PNG\\Harrowind.jpg"));
  console_.SetMainWindow(this);
  // The tray icon with the balloon switches.
  console_.CreateTrayIcon(this);
  // Hidden, with its icons.
  setWindowIcon(ConsoleIcon(kIconProtected));
  // The detail thread; this window receives scheduled scans.
  details_ = std::make_unique<RealtimeDetails>(console_.Links(), sinks, options_.realtimeRecordDelayMs);
  console_.Ap().detailThread = details_->Receiver();
  console_.ScanSlots().mainWindow = this;
  // The title.
  setWindowTitle(QStringLiteral("Harrowind Console"));
  BuildMenus();
  // The six pages below the banner.
  sheet_ = new QTabWidget(this);
  sheet_->setObjectName(QStringLiteral("sheet"));
  static const char* const kTabs[kPageCount] = {"System Status", "Realtime Protection",     "Manual Scan", "Update",
                                                "Reports",       "System Recovery/Security"};
  for (int index = 0; index < kPageCount; ++index) {
    QWidget* page = console_.Seams().pages[index] ? console_.Seams().pages[index](console_, sheet_) : nullptr;
    if (!page) page = new QWidget(sheet_);
    sheet_->addTab(page, QString::fromLatin1(kTabs[index]));
  }
  auto* layout = new QVBoxLayout(this);
  layout->setMenuBar(menuBar_);
  layout->setContentsMargins(0, kBannerHeight, 0, 0);
  layout->addWidget(sheet_);
  resize(750, 500);
  // The protection state at start.
  console_.WriteEventRecord(QStringLiteral("RealTime"),
                            console_.ProtectionRunning() ? QStringLiteral("Enabled") : QStringLiteral("Disabled"));
  // The Manual Scan page.
  ShowPage(kManualScanPage);
  // Shown only when started without arguments.
  showFlag_ = options_.commandLineEmpty;
  // Old records go.
  if (console_.Seams().rotateLogs) console_.Seams().rotateLogs(console_);
  // The first run shows the Update page and updates.
  if (TakeFirstRun()) {
    ShowPage(kUpdatePage);
    showFlag_ = true;
    PostTo(Target(sheet_->widget(kUpdatePage)), kStartFirstUpdate);
  }
  // The remote-management listener.
  if (console_.Seams().listener) {
    listener_ = console_.Seams().listener(console_, this);
    if (listener_ && listener_->Listen()) {
      listener_->StartAccepting();
      platform::OutputDebugString("Policy Server Socket Started");
    }
  }
  // The hourly status upload.
  if (console_.ManagementConsoleEnabled() && console_.Seams().hourlyStatus) {
    platform::OutputDebugString("System Status and Client log upload timer.");
    hourlyStatus_ = console_.Seams().hourlyStatus(console_, this);
  }
  // The services send no signal when protection is switched: root's or another console's
  // switch is learnt by asking.
  auto* poll = new QTimer(this);
  connect(poll, &QTimer::timeout, this, [this] { FollowProtection(); });
  poll->start(options_.statusPollMs);
  // Without a tray host nothing else would let the user in.
  if (!console_.TrayPort().Available()) showFlag_ = true;
  if (showFlag_) showNormal();
}

MainWindow::~MainWindow() {
  hourlyStatus_.reset();
  listener_.reset();
  details_.reset();
  console_.TrayPort().Remove();
}

void MainWindow::BuildMenus() {
  menuBar_ = new QMenuBar(this);
  QMenu* file = menuBar_->addMenu(QStringLiteral("File"));
  AddCommand(file, kCmdFileExit, QStringLiteral("Exit"));
  QMenu* actions = menuBar_->addMenu(QStringLiteral("Actions"));
  AddCommand(actions, kCmdSystemStatus, QStringLiteral("System Status"));
  AddCommand(actions, kCmdRealtimeProtection, QStringLiteral("Realtime Protection"));
  AddCommand(actions, kCmdManualScan, QStringLiteral("Manual Scan"));
  AddCommand(actions, kCmdUpdate, QStringLiteral("Update"));
  AddCommand(actions, kCmdReports, QStringLiteral("Reports"));
  AddCommand(actions, kCmdRecovery, QStringLiteral("System Recovery/Security"));
  QMenu* advanced = menuBar_->addMenu(QStringLiteral("Advanced Options"));
  AddCommand(advanced, kCmdSettings, QStringLiteral("Settings"));
  QMenu* help = menuBar_->addMenu(QStringLiteral("Help"));
  AddCommand(help, kCmdContactUs, QStringLiteral("Contact Us"));
  connect(menuBar_, &QMenuBar::triggered, this, [this](QAction* action) { RunCommand(action->data().toInt()); });

  trayMenu_ = new QMenu(this);
  trayMenu_->setObjectName(QStringLiteral("177"));
  AddCommand(trayMenu_, kCmdTrayConsole, QStringLiteral("Harrowind UI Console"));
  AddCommand(trayMenu_, kCmdTrayAdvanced, QStringLiteral("Advanced Options"));
  AddCommand(trayMenu_, kCmdTrayUpdateNow, QStringLiteral("Update Now"));
  AddCommand(trayMenu_, kCmdTrayToggle, kDisableText);
  AddCommand(trayMenu_, kCmdTrayExit, QStringLiteral("Exit"));
  connect(trayMenu_, &QMenu::triggered, this, [this](QAction* action) { RunCommand(action->data().toInt()); });
}

QAction* MainWindow::Action(int command) const {
  const QString name = QString::number(command);
  if (auto* action = trayMenu_->findChild<QAction*>(name)) return action;
  for (QAction* action : trayMenu_->actions()) {
    if (action->objectName() == name) return action;
  }
  for (QMenu* menu : menuBar_->findChildren<QMenu*>()) {
    for (QAction* action : menu->actions()) {
      if (action->objectName() == name) return action;
    }
  }
  return nullptr;
}

void MainWindow::ShowPage(int index) { sheet_->setCurrentIndex(index); }

void MainWindow::RunCommand(int command) {
  switch (command) {
    case kCmdFileExit: emit Ended(); break;
    case kCmdSystemStatus: ShowPage(kStatusPage); break;
    case kCmdRealtimeProtection: ShowPage(kRealtimePage); break;
    case kCmdManualScan: ShowPage(kManualScanPage); break;
    case kCmdUpdate: ShowPage(kUpdatePage); break;
    case kCmdReports: ShowPage(kReportsPage); break;
    case kCmdRecovery: ShowPage(kToolsPage); break;
    case kCmdSettings:
    case kCmdTrayAdvanced: AdvancedSettings(); break;
    case kCmdContactUs: QDesktopServices::openUrl(QUrl(kContactAddress)); break;
    case kCmdTrayConsole:
      showFlag_ = true;
      showNormal();
      break;
    case kCmdTrayUpdateNow: Update(); break;
    case kCmdTrayToggle: ToggleProtection(); break;
    case kCmdTrayExit: TrayExit(); break;
    default: break;
  }
}

void MainWindow::setVisible(bool visible) {
  // While the show flag is clear the window never shows.
  if (visible && !showFlag_) return;
  QDialog::setVisible(visible);
}

bool MainWindow::event(QEvent* event) {
  const HwEvent* posted = AsHwEvent(event);
  if (!posted) return QDialog::event(event);
  switch (posted->Number()) {
    case kTrayNotify: TrayNotify(posted->WParam()); break;
    case kStartScheduledScan: StartScan(Trigger::kScheduled, QString()); break;
    case kContextScan: StartScan(Trigger::kContext, posted->Text()); break;
    case kScanDialogClosed: ScanFinished(); break;
    case kStartCustomScan: StartScan(Trigger::kRemoteCustom, QString()); break;
    case kStartQuickScan: StartScan(Trigger::kRemoteQuick, QString()); break;
    case kStartFullScan: StartScan(Trigger::kRemoteFull, QString()); break;
    case kStartUpdate: Update(); break;
    default: return QDialog::event(event);
  }
  return true;
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The close button only hides the window; the console keeps running.
  event->ignore();
  hide();
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  // Enter and Escape never close the window.
  switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter: event->accept(); return;
    default: QDialog::keyPressEvent(event);
  }
}

void MainWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange && isMinimized()) {
    auto* hooks = dynamic_cast<ManualScanPageHooks*>(sheet_->widget(kManualScanPage));
    if (hooks) {
      for (QWidget* dialog : hooks->OpenScanDialogs()) {
        if (dialog) dialog->show();
      }
    }
  }
  QDialog::changeEvent(event);
}

void MainWindow::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  if (banner_.isNull()) return;
  QPainter painter(this);
  const int top = menuBar_ ? menuBar_->height() : 0;
  // 750x40 at the default size; a wider window stretches it across.
  painter.drawPixmap(QRect(0, top, width(), kBannerHeight), banner_);
}

void MainWindow::ErrorBox(const QString& text) {
  console_.PromptsPort().Box(this, text, windowTitle(), BoxIcon::kError, BoxButtons::kOk);
}

void MainWindow::StartScan(Trigger trigger, const QString& path) {
  // Definitions must be there.
  const CurrentThreatDefInfo& defs = console_.GetThreatDefInfoForConsole();
  if (DefinitionsMissing(defs.version)) {
    ErrorBox(kNoDefinitions);
    return;
  }
  // One scan at a time.
  const bool remote = trigger != Trigger::kScheduled && trigger != Trigger::kContext;
  if (console_.ScanRunning()) {
    if (!remote) ErrorBox(kScanRunning);
    return;
  }
  int kind = kCustomScan;
  int runType = 1;
  QString title;
  switch (trigger) {
    case Trigger::kScheduled: {
      const std::optional<int> type = ReadScheduledScanType();
      if (!type || *type < kCustomScan || *type > kFullScan) {
        platform::OutputDebugString("The scheduled scan has no known type");
        return;
      }
      kind = *type;
      runType = 2;
      break;
    }
    case Trigger::kContext: title = QStringLiteral("Context Menu Scan"); break;
    case Trigger::kRemoteCustom: kind = kCustomScan; break;
    case Trigger::kRemoteQuick: kind = kQuickScan; break;
    case Trigger::kRemoteFull: kind = kFullScan; break;
  }
  if (title.isEmpty()) title = kTitles[kind];
  // Remote custom and quick scans: the page keeps its tree and its Scan button waits.
  if (trigger == Trigger::kRemoteCustom || trigger == Trigger::kRemoteQuick) {
    if (auto* hooks = dynamic_cast<ManualScanPageHooks*>(sheet_->widget(kManualScanPage))) {
      hooks->PrepareRemoteScan(kind);
    }
  }
  // A custom scan covers what the user chose; one of nothing is not run.
  std::optional<CustomScanCall> custom;
  if (kind == kCustomScan && trigger != Trigger::kContext) {
    custom = UserCustomScanCall();
    if (!custom) {
      ErrorBox(QString::fromLatin1(kNothingToScanText));
      return;
    }
  }
  // Nothing is exempted from protection here: the protection service follows the scan
  // service's process itself, and the console opens none of the files scanned. Neither
  // that nor holding back the updates is a member's to ask (it would prompt for root).
  // The scan.
  ServiceLinks& links = console_.Links();
  bool started = false;
  if (trigger == Trigger::kContext) {
    started = links.RunContextScanner(path);
  } else if (kind == kCustomScan) {
    started = links.DoCustomScan(custom->areas, custom->folders);
  } else if (kind == kQuickScan) {
    started = links.DoQuickScan();
  } else {
    started = links.DoDeepScan();
  }
  if (!started) {
    ErrorBox(kScanNotStarted);
    return;
  }
  // The scan dialog over the main window.
  QWidget* dialog = console_.Seams().scanDialog ? console_.Seams().scanDialog(console_, kind, runType, this) : nullptr;
  if (dialog) {
    scanDialog_ = dialog;
    console_.ScanSlots().scanDialog = dialog;
    dialog->setGeometry(geometry());
    dialog->setWindowTitle(title);
    dialog->show();
    if (trigger == Trigger::kContext) {
      dialog->raise();
      dialog->activateWindow();
    }
  }
  // Running.
  console_.SetScanRunning(true);
}

void MainWindow::ScanFinished() {
  if (scanDialog_) {
    scanDialog_->deleteLater();
    scanDialog_ = nullptr;
  }
  console_.SetScanRunning(false);
}

void MainWindow::Update() {
  const std::optional<long> automatic = console_.Links().IsAutomaticUpdateRunning();
  if (automatic && *automatic == 1) {
    console_.PromptsPort().Box(this, QStringLiteral("The Automatic update is running"), windowTitle(),
                               BoxIcon::kInformation, BoxButtons::kOk);
    return;
  }
  if (console_.Seams().updateProgress) console_.Seams().updateProgress(console_, this);
}

void MainWindow::ToggleProtection() {
  QAction* toggle = Action(kCmdTrayToggle);
  const bool enable = toggle->text().compare(kDisableText, Qt::CaseInsensitive) != 0;
  if (!enable && !console_.PasswordGate(nullptr)) return;
  const CallAnswer answer = console_.SwitchProtection(enable);
  // What the service did, never what was asked.
  const bool on = console_.LastProtectionState();
  toggle->setText(on ? kDisableText : kEnableText);
  if (!PostTo(console_.Ap().realtimePage, kApStateChanged, on ? 1 : 0)) console_.RefreshTrayIcon();
  if (answer != CallAnswer::kDone) ErrorBox(Console::SwitchRefusedText(answer, console_.Protection()));
}

void MainWindow::FollowProtection() {
  // A call waits with the event loop running: a poll never starts inside its own.
  if (following_) return;
  following_ = true;
  const ProtectionState before = console_.Protection();
  const ProtectionState now = console_.ReadProtection();
  following_ = false;
  if (now == before) return;
  Action(kCmdTrayToggle)->setText(console_.LastProtectionState() ? kDisableText : kEnableText);
  // The page shows it and refreshes the tray and the status page.
  if (PostTo(console_.Ap().realtimePage, kApStateChanged)) return;
  console_.RefreshTrayIcon();
  PostTo(console_.StatusPage(), kStatusApRefresh);
}

void MainWindow::AdvancedSettings() {
  // The sheet's opener ignores a second request while open and asks the password.
  if (console_.Seams().settingsSheet) console_.Seams().settingsSheet(console_, this);
}

void MainWindow::TrayExit() {
  const int answer = console_.PromptsPort().Box(
      nullptr,
      QStringLiteral("Are you sure you want exit the tray icon? Exiting the tray icon will not disable realtime "
                     "protection."),
      QStringLiteral("Warning"), BoxIcon::kWarning, BoxButtons::kYesNo);
  if (answer != kIdYes) return;
  if (!console_.PasswordGate(nullptr)) return;
  emit Ended();
}

void MainWindow::TrayNotify(long click) {
  if (click == kTrayDoubleClick) {
    showFlag_ = true;
    showNormal();
    return;
  }
  if (click != kTrayRightClick) return;
  // A service known not to answer is not asked again here: the menu opens at once with
  // the last known state and the toggle off.
  const bool answering = console_.ProtectionServiceAnswering();
  const bool on = answering ? console_.ProtectionRunning() : console_.LastProtectionState();
  QAction* toggle = Action(kCmdTrayToggle);
  toggle->setText(on ? kDisableText : kEnableText);
  // A state not known (refused, or never given) has no switch: its text would claim one.
  toggle->setVisible(console_.ProtectionKnown());
  toggle->setEnabled(console_.ProtectionServiceAnswering() && console_.Protection() != ProtectionState::kRefused);
  console_.TrayPort().PopUp(*trayMenu_, QCursor::pos());
}

}  // namespace hwconsole
