/*
 * Builds the three scan pages and the tab sheet that holds them, and runs the steps around a scan.
 * A click on Scan passes the page's own check, the host's running flag and the host's start; only
 * when the host has accepted does the page keep the dialog and mark itself started. The closing
 * event undoes this: it deletes the dialog, tells the host and enables the button again. The
 * custom page also stores its tree as a profile, before a scan and when it is destroyed, while the
 * other two pages only show what their scans cover.
 */
#include "console/scan/ScanPages.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "console/ConsoleEvents.h"
#include "console/HostPaths.h"
#include "console/Prompts.h"
#include "console/scan/CustomScanProfile.h"
#include "console/scan/QuickScanPlaces.h"
#include "console/scan/ScanDialog.h"
#include "console/scan/ScanDrives.h"
#include "console/scan/ScanHost.h"
#include "platform/debug_output.h"
#include "platform/drives.h"

namespace hwconsole {

namespace {

// The order of these rows is a contract. The custom page reads and writes the first five rows by
// index and takes row 5 and later as paths, so a moved or added entry must be matched in the icon
// array and in both lists of profile areas.
constexpr int kFixedItems = 5;
constexpr const char* kFixedNames[kFixedItems] = {"System Memory", "Windows Registry", "Browser Cookies",
                                                  "Windows Boot Sectors", "Rootkits"};

struct PageIds {
  int tree;
  int scan;
  const char* title;
  const char* consoleTitle;
  const char* safeModeTitle;
};
// Indexed by the page's kind, so the entries must stay in the order 0, 1, 2. The numbers become
// object names in decimal text.
constexpr PageIds kPages[] = {{1088, 1092, "Custom Scan", "Custom Scan", "Custom Scan"},
                              {1100, 1101, "Quick Scan", "Quick Scan", "Quick Scan"},
                              {1106, 1208, "Full Scan", "Full Scan", "Full Scan"}};

// Every type without a case of its own, network drives included, gets the hard disk icon.
QIcon DriveIcon(unsigned type) {
  QStyle* style = QApplication::style();
  switch (type) {
    case DRIVE_REMOVABLE: return style->standardIcon(QStyle::SP_DriveFDIcon);
    case DRIVE_CDROM: return style->standardIcon(QStyle::SP_DriveCDIcon);
    default: return style->standardIcon(QStyle::SP_DriveHDIcon);
  }
}

// The length alone decides: "C:\" has three characters and is taken as a drive, "C:\a" has four
// and is taken as a folder.
QIcon PathIcon(const QString& path) {
  // A drive root ("C:\") shows its drive's icon, any other path a folder.
  if (path.size() < 4) return DriveIcon(platform::GetDriveType(path.toStdString()));
  return QApplication::style()->standardIcon(QStyle::SP_DirIcon);
}

// The button has no parent yet; the layout it is later added to gives it one, and with it an
// owner.
QPushButton* NamedButton(const QString& text, int id) {
  auto* button = new QPushButton(text);
  button->setObjectName(QString::number(id));
  return button;
}

}  // namespace

// The kind indexes the table unchecked, so it must be 0, 1 or 2. The Scan button is made here but
// not placed: each derived page puts it into its own layout, the custom page beside its other
// buttons, the other two below the tree.
ScanPage::ScanPage(ScanHost& host, int kind, QWidget* parent) : QWidget(parent), host_(host), kind_(kind) {
  const PageIds& ids = kPages[kind];
  setObjectName(QString::fromLatin1(ids.title));
  tree_ = new QTreeWidget;
  tree_->setObjectName(QString::number(ids.tree));
  tree_->setHeaderHidden(true);
  tree_->setRootIsDecorated(false);
  scan_ = NamedButton(QStringLiteral("Scan"), ids.scan);
  connect(scan_, &QPushButton::clicked, this, &ScanPage::StartScan);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tree_);
}

// Must run on an empty tree, so that these rows become top-level items 0 to 4. Without a check
// state set, a row shows no check box at all.
void ScanPage::AddFixedItems(bool checkable) {
  QStyle* style = QApplication::style();
  const QStyle::StandardPixmap icons[kFixedItems] = {QStyle::SP_ComputerIcon, QStyle::SP_FileDialogDetailedView,
                                                     QStyle::SP_FileIcon, QStyle::SP_DriveHDIcon,
                                                     QStyle::SP_MessageBoxWarning};
  for (int i = 0; i < kFixedItems; ++i) {
    auto* item = new QTreeWidgetItem(tree_, {QString::fromLatin1(kFixedNames[i])});
    item->setIcon(0, style->standardIcon(icons[i]));
    if (checkable) item->setCheckState(0, Qt::Unchecked);
  }
}

// The running state can change while the page's tab is hidden, so the button is set from the host
// each time the page is shown.
void ScanPage::showEvent(QShowEvent* event) {
  scan_->setEnabled(!host_.ScanRunning());
  QWidget::showEvent(event);
}

// The page's own check comes before the question whether a scan runs, so a click on the custom
// page stores the tree even when no scan can start.
void ScanPage::StartScan() {
  if (!BeforeScan()) return;
  if (host_.ScanRunning()) return;
  QWidget* mainWindow = window();
  auto* dialog = new ScanDialog(host_, kind_, 1, this, mainWindow);
  // The page deletes the dialog itself when the closing event arrives; deleting on close as well
  // would take it away earlier, while the page still counts on it.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  // The host is given the dialog, so it has to exist before the start. Nothing has been kept in
  // the page up to here, so after a refusal deleting the dialog is all there is to undo.
  if (!host_.StartScan(kind_, dialog, this)) {
    delete dialog;
    return;
  }
  dialog_ = dialog;
  started_ = true;
  const PageIds& ids = kPages[kind_];
  dialog->setWindowTitle(QString::fromLatin1(host_.SafeMode() ? ids.safeModeTitle : ids.consoleTitle));
  // Lays the dialog over the main window. A page without a parent is its own window, and then the
  // dialog keeps its own geometry.
  if (mainWindow != nullptr && mainWindow != this) dialog->setGeometry(mainWindow->geometry());
  dialog->show();
  // The full page leaves its button as it is.
  if (kind_ != 2) scan_->setEnabled(false);
  host_.SetScanRunning(true);
}

bool ScanPage::event(QEvent* event) {
  if (event->type() == EventType(kScanDialogClosed)) {
    // A second message finds nothing to delete.
    delete dialog_.data();
    dialog_ = nullptr;
    // The host is told once for each scan this page started. The button is enabled outside this
    // test, because PrepareRemoteScan can disable it without the page having started anything.
    if (started_) {
      started_ = false;
      host_.ScanEnded();
      host_.SetScanRunning(false);
    }
    scan_->setEnabled(true);
    return true;
  }
  return QWidget::event(event);
}

// The fixed rows must be there before the profile is applied to them by index, and the paths must
// come after them. When no profile loads, the fixed rows stay unticked and there are no path rows.
CustomScanPage::CustomScanPage(ScanHost& host, QWidget* parent) : ScanPage(host, 0, parent) {
  AddFixedItems(true);
  // The console's user starts from the machine's profile until it keeps a choice of its own.
  std::optional<CustomScanProfile> profile = host.SafeMode() ? std::nullopt : LoadUserCustomScan();
  if (!profile) profile = LoadCustomScanProfile();
  if (profile) {
    // Same order as kFixedNames and as the list in SaveTree; a difference would put a tick on the
    // wrong area.
    const bool areas[kFixedItems] = {profile->systemMemory, profile->registry, profile->cookies, profile->bootSectors,
                                     profile->rootkits};
    for (int i = 0; i < kFixedItems; ++i)
      tree_->topLevelItem(i)->setCheckState(0, areas[i] ? Qt::Checked : Qt::Unchecked);
    for (const CustomScanPath& path : profile->paths) AddPath(QString::fromStdString(path.path), path.enabled);
  }
  auto* buttons = new QHBoxLayout;
  QPushButton* add = NamedButton(QStringLiteral("Add Item"), 1089);
  QPushButton* remove =
      NamedButton(host.SafeMode() ? QStringLiteral("Delete Item") : QStringLiteral("Delete Item(s)"), 1090);
  selectAll_ = NamedButton(QStringLiteral("Select All"), 1079);
  for (QPushButton* button : {add, remove, selectAll_, scan_}) buttons->addWidget(button);
  // The base constructor gave the page a QVBoxLayout, which is what makes this cast valid.
  static_cast<QVBoxLayout*>(layout())->addLayout(buttons);
  connect(add, &QPushButton::clicked, this, &CustomScanPage::AddItem);
  connect(remove, &QPushButton::clicked, this, &CustomScanPage::DeleteItems);
  connect(selectAll_, &QPushButton::clicked, this, &CustomScanPage::ToggleSelectAll);
}

// The child widgets are deleted only later, in QWidget's destructor, so the tree can still be read
// here. The host is used too and must therefore outlive the page. A failure goes to the debug
// output instead of a box.
CustomScanPage::~CustomScanPage() {
  const QString failure = SaveTree();
  if (!failure.isEmpty()) platform::OutputDebugString(failure.toStdString());
}

// Code that compares or saves paths must read Qt::UserRole and not the row's text, since the two
// can differ.
QTreeWidgetItem* CustomScanPage::AddPath(const QString& path, bool checked) {
  // The row shows the host path and keeps the drive path that is saved.
  auto* item = new QTreeWidgetItem(tree_, {ShownPath(path)});
  item->setData(0, Qt::UserRole, path);
  item->setIcon(0, PathIcon(path));
  item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
  return item;
}

// The row's index decides where its tick goes: seven rows give the five areas and two paths. Paths
// without a tick are saved as well, so they come back unticked. Callers take any non-empty result
// as a failure to report.
QString CustomScanPage::SaveTree() {
  CustomScanProfile profile;
  bool* areas[kFixedItems] = {&profile.systemMemory, &profile.registry, &profile.cookies, &profile.bootSectors,
                              &profile.rootkits};
  for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = tree_->topLevelItem(i);
    const bool checked = item->checkState(0) == Qt::Checked;
    if (i < kFixedItems) {
      *areas[i] = checked;
    } else {
      profile.paths.push_back({item->data(0, Qt::UserRole).toString().toStdString(), checked});
    }
  }
  if (!host_.SafeMode()) return SaveUserCustomScan(profile);
  if (SaveCustomScanProfile(profile)) return {};
  return QStringLiteral("The custom scan could not be kept: HwScanConfig.xml cannot be written.");
}

bool CustomScanPage::BeforeScan() {
  const QString failure = SaveTree();
  if (failure.isEmpty()) return true;
  host_.PromptsPort().Box(this, failure, windowTitle(), BoxIcon::kError, BoxButtons::kOk);
  return false;
}

void CustomScanPage::AddItem() {
  const QString chosen = host_.PromptsPort().ChooseFolder(this, QStringLiteral("Select for Scan"), QString());
  if (chosen.isEmpty()) return;
  const std::optional<std::string> drivePath = DrivePathOfFolder(chosen.toStdString());
  if (!drivePath) {
    host_.PromptsPort().Box(this, QStringLiteral("The folder is on no drive of this machine and cannot be scanned."),
                            windowTitle(), BoxIcon::kWarning, BoxButtons::kOk);
    return;
  }
  const QString path = QString::fromStdString(*drivePath);
  // Stored rows hold drive paths, so the chosen folder is compared only after its conversion.
  // Letter case is ignored, so "C:\Data" and "c:\data" are the same item. The fixed rows carry no
  // path and read as an empty string here.
  for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
    if (tree_->topLevelItem(i)->data(0, Qt::UserRole).toString().compare(path, Qt::CaseInsensitive) == 0) {
      host_.PromptsPort().Box(this, QStringLiteral("Item Already Existed"), windowTitle(), BoxIcon::kWarning,
                              BoxButtons::kOk);
      return;
    }
  }
  // Added to be scanned: ticked.
  AddPath(path, true);
}

// Goes from the last row up, because removing a row shifts the later ones: going forward with rows
// 5 and 6 ticked, removing 5 would move 6 into its place and it would be passed over. The fixed
// rows stay even when ticked. A row taken from the tree belongs to the caller, hence the delete.
void CustomScanPage::DeleteItems() {
  for (int i = tree_->topLevelItemCount() - 1; i >= kFixedItems; --i)
    if (tree_->topLevelItem(i)->checkState(0) == Qt::Checked) delete tree_->takeTopLevelItem(i);
}

// The button's object name is the state: "1079" means the next click ticks everything, "1610" that
// it clears everything. The label differs between the modes and is not tested. Ticking rows by
// hand does not change the state.
void CustomScanPage::ToggleSelectAll() {
  const bool select = selectAll_->objectName() == QLatin1String("1079");
  tree_->setFocus();
  for (int i = 0; i < tree_->topLevelItemCount(); ++i)
    tree_->topLevelItem(i)->setCheckState(0, select ? Qt::Checked : Qt::Unchecked);
  if (select) {
    selectAll_->setText(host_.SafeMode() ? QStringLiteral("UnSelect All") : QStringLiteral("Deselect All"));
    selectAll_->setObjectName(QStringLiteral("1610"));
  } else {
    selectAll_->setText(QStringLiteral("Select All"));
    selectAll_->setObjectName(QStringLiteral("1079"));
  }
}

// The tree is for reading only: its rows have no check boxes, and starting the scan passes on the
// kind, not the rows.
QuickScanPage::QuickScanPage(ScanHost& host, QWidget* parent) : ScanPage(host, 1, parent) {
  AddFixedItems(false);
  // Each folder item lists, in the host's words, the folders it stands for on this host;
  // the scan service's quick scan adds the user's own places (the safe-mode scan does not).
  const QuickScanPlaces places = ReadQuickScanPlaces(host.SafeMode() ? QString() : QDir::homePath());
  const QIcon folder = QApplication::style()->standardIcon(QStyle::SP_DirIcon);
  // The entries refer to the lists inside places instead of copying them, so places must live
  // until the loop is done.
  const struct {
    const char* name;
    const QStringList& folders;
  } groups[] = {{"System Folders", places.systemFolders}, {"Program Files", places.programFolders}};
  for (const auto& group : groups) {
    auto* item = new QTreeWidgetItem(tree_, {QString::fromLatin1(group.name)});
    item->setIcon(0, folder);
    for (const QString& path : group.folders) new QTreeWidgetItem(item, {path});
    item->setExpanded(true);
  }
  for (const QString& path : places.ownFolders) {
    auto* item = new QTreeWidgetItem(tree_, {path});
    item->setIcon(0, folder);
  }
  layout()->addWidget(scan_);
}

// The drives are listed once, when the page is made, so one added later does not appear. An error
// is shown in a box but does not stop the page: whatever drives came with it are still listed.
FullScanPage::FullScanPage(ScanHost& host, QWidget* parent) : ScanPage(host, 2, parent) {
  const ScanDriveList drives = ListScanDrives();
  if (drives.error)
    host.PromptsPort().Box(this, QString::fromStdString(*drives.error),
                           QStringLiteral("GetLastError - GetLogicalDrives failed"), BoxIcon::kError, BoxButtons::kOk);
  AddFixedItems(false);
  for (const ScanDrive& drive : drives.drives) {
    auto* item = new QTreeWidgetItem(tree_, {ShownPath(QString::fromStdString(drive.name + "\\"))});
    item->setIcon(0, DriveIcon(drive.type));
  }
  layout()->addWidget(scan_);
}

// The pages are made without a parent and handed to the tabs by addTab, so they are destroyed with
// the sheet, which is also when the custom page saves its tree.
ScanPagesSheet::ScanPagesSheet(ScanHost& host, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  tabs_ = new QTabWidget;
  custom_ = new CustomScanPage(host);
  quick_ = new QuickScanPage(host);
  full_ = new FullScanPage(host);
  tabs_->addTab(custom_, QStringLiteral("Custom Scan"));
  tabs_->addTab(quick_, QStringLiteral("Quick Scan"));
  tabs_->addTab(full_, QStringLiteral("Full Scan"));
  layout->addWidget(tabs_);
}

// Starts no scan and opens no dialog; it only stores the custom tree and disables the button. A
// failed save is logged and nothing is returned to the caller. The full page's button is left
// alone, as in StartScan.
void ScanPagesSheet::PrepareRemoteScan(int kind) {
  if (kind == kCustomScan) {
    // The scan then covers the choice kept before.
    const QString failure = custom_->SaveTree();
    if (!failure.isEmpty()) platform::OutputDebugString(failure.toStdString());
    custom_->ScanButton()->setEnabled(false);
  } else if (kind == kQuickScan) {
    quick_->ScanButton()->setEnabled(false);
  }
}

// Pages without an open dialog are left out. The pointers are borrowed: a page deletes its dialog
// when it handles the closing event, so the list should not be kept.
QList<QWidget*> ScanPagesSheet::OpenScanDialogs() {
  QList<QWidget*> dialogs;
  // The list's type is spelt out because the three pointers have different types, from which none
  // could be deduced.
  for (ScanPage* page : std::initializer_list<ScanPage*>{custom_, quick_, full_})
    if (ScanDialog* dialog = page->OpenDialog()) dialogs.push_back(dialog);
  return dialogs;
}

}  // namespace hwconsole
