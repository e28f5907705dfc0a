#include "console/status/ReportPages.h"

#include <QApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

#include "console/Console.h"
#include "console/ConsoleEvents.h"
#include "console/HostPaths.h"
#include "console/Heading.h"
#include "console/TimeStamps.h"
#include "console/scan/ScanResultDialog.h"
#include "console/scan/ThreatDetailsDialog.h"
#include "console/status/MovedAside.h"
#include "console/status/StatusTexts.h"
#include "platform/debug_output.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/find.h"
#include "platform/handles.h"
#include "platform/program_folder.h"
#include "platform/unique_handle.h"
#include "xml/HwComError.h"
#include "xml/HwEventRecord.h"
#include "xml/HwQuarantineRecord.h"
#include "xml/HwRealTimeRecord.h"
#include "xml/HwResults.h"
#include "xml/HwUpdateRecord.h"

namespace hwconsole {
namespace {

struct Column {
  const char* title;
  int width;
};

struct PageLayout {
  const char* name;  // the dialog's id
  int listId;
  std::vector<Column> columns;
};

const PageLayout& LayoutOf(hwstatus::RecordKind kind) {
  static const PageLayout kLayouts[] = {
      {"117",
       1072,
       {{"        Date and Time", 150},
        {"Threat Name", 217},
        {"Risk Level", 100},
        {"Action Taken", 100},
        {"Def Version", 100}}},
      {"119",
       1073,
       {{"        Date and Time", 120},
        {"Scan Type", 147},
        {"Total Threats Detected", 150},
        {"Total Threats Cleaned", 150},
        {"Def Version", 100}}},
      {"120",
       1077,
       {{"             Date and Time", 165},
        {"Update Status", 150},
        {"Update Source", 202},
        {"Latest Def Version ", 150}}},
      {"122", 1075, {{"                    Date and Time", 212}, {"Module", 235}, {"Event", 220}}},
  };
  return kLayouts[static_cast<int>(kind)];
}

const PageLayout kQuarantineLayout{"121",
                                   1076,
                                   {{"     Date and Time", 100},
                                    {"Threat Name", 120},
                                    {"Threat Category", 110},
                                    {"Risk Level", 76},
                                    {"Quarantined by", 100},
                                    {"Original Path", 220}}};

// The quarantine list's original paths: left-aligned as paths are read, so that the last
// column's title shows where the list begins it.
constexpr int kPathColumn = 5;

QTreeWidget* MakeList(const PageLayout& layout, QWidget* parent) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(QString::number(layout.listId));
  list->setRootIsDecorated(false);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->header()->setSectionsMovable(true);
  QStringList titles;
  for (const Column& column : layout.columns) titles << QString::fromLatin1(column.title);
  list->setHeaderLabels(titles);
  for (int i = 0; i < static_cast<int>(layout.columns.size()); ++i) {
    list->setColumnWidth(i, layout.columns[i].width);
    if (i > 0 && i < kPathColumn) list->headerItem()->setTextAlignment(i, Qt::AlignCenter);
  }
  FitColumns(*list);
  // The quarantine list's original paths take the room the other columns leave, elided in
  // their middle, so the column never runs past the list. (Stretched as the last section
  // it would keep the width it was given, however wide the other columns grew.)
  if (static_cast<int>(layout.columns.size()) > kPathColumn) {
    list->header()->setStretchLastSection(false);
    list->header()->setSectionResizeMode(kPathColumn, QHeaderView::Stretch);
  }
  return list;
}

QPushButton* MakeButton(const char* text, int id, QWidget* parent) {
  auto* button = new QPushButton(QString::fromLatin1(text), parent);
  button->setObjectName(QString::number(id));
  return button;
}

void AddItem(QTreeWidget* list, const QStringList& texts, const QString& data, bool atTop) {
  auto* item = new QTreeWidgetItem(texts);
  for (int i = 1; i < texts.size() && i < kPathColumn; ++i) item->setTextAlignment(i, Qt::AlignCenter);
  item->setData(0, Qt::UserRole, data);
  if (atTop) {
    list->insertTopLevelItem(0, item);
  } else {
    list->addTopLevelItem(item);
  }
  FitRow(*list, list->indexOfTopLevelItem(item));
}

QString FormatTime(const hwstatus::RecordTime& time) {
  if (!time) return ShownTime(QDateTime());
  return ShownTime(QDateTime(QDate(time->year, time->month, time->day), QTime(time->hour, time->minute, time->second)));
}

QString Std(const std::string& text) { return QString::fromStdString(text); }

// A quarantine row's record text, when the service gave it.
constexpr int kRecordTextRole = Qt::UserRole + 1;
// A quarantine row's time, by which the list is sorted.
constexpr int kQuarantineTimeRole = Qt::UserRole + 2;
// How often an open quarantine list looks for items come and gone.
constexpr int kFollowPeriodMs = 2000;

// Where the record's objects were, as the user knows the paths.
QString OriginalPaths(const CHwQurantineResult& record) {
  QStringList paths;
  for (const auto& file : record.GetQuranantinedFiles()) {
    if (!file->Path().empty()) paths << ShownPath(Std(file->Path()));
  }
  return paths.join(QStringLiteral("; "));
}

// The quarantine records' folder.
std::string QuarantineFolder() { return platform::ProgramFolder() + "\\quarantine"; }

// A quarantine record's row, at the top; its data "QR{GUID}<threat id>.xml", and the
// record's text when the service gave it (the folder is not this user's to read).
// A quarantine record's row, unplaced; its data "QR{GUID}<threat id>.xml", and the
// record's text when the service gave it (the folder is not this user's to read). The
// whole original path is the cell's text and tip; the list elides it in its middle.
QTreeWidgetItem* QuarantineRow(const CHwQurantineResult& record, const QString& text) {
  const QDateTime time = ParseUtcTime(Std(record.DateTime()));
  const QString paths = OriginalPaths(record);
  auto* item = new QTreeWidgetItem(QStringList{ShownTime(time), Std(record.ThreatName()), Std(record.CategoryName()),
                                               Std(hwstatus::RiskLevelText(record.ThreatLevel())),
                                               Std(hwstatus::QuarantinedByText(record.Source())), paths});
  for (int i = 1; i < kPathColumn; ++i) item->setTextAlignment(i, Qt::AlignCenter);
  item->setToolTip(kPathColumn, paths);
  item->setData(0, Qt::UserRole, QStringLiteral("QR%1%2.xml").arg(Std(record.QurantineId())).arg(record.ThreadId()));
  item->setData(0, kRecordTextRole, text);
  item->setData(0, kQuarantineTimeRole, time);
  return item;
}

// Places a row among the others, newest first.
void InsertByDate(QTreeWidget* list, QTreeWidgetItem* item) {
  const QDateTime time = item->data(0, kQuarantineTimeRole).toDateTime();
  int at = 0;
  while (at < list->topLevelItemCount() && list->topLevelItem(at)->data(0, kQuarantineTimeRole).toDateTime() >= time)
    ++at;
  list->insertTopLevelItem(at, item);
  FitRow(*list, at);
}

// The selected rows, top to bottom.
std::vector<QTreeWidgetItem*> SelectedRows(QTreeWidget* list) {
  std::vector<QTreeWidgetItem*> rows;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    if (list->topLevelItem(i)->isSelected()) rows.push_back(list->topLevelItem(i));
  }
  return rows;
}

// "{GUID}" of a quarantine record's name "QR{GUID}<id>.xml".
QString QuarantineIdOf(const QString& name) {
  const qsizetype open = name.indexOf(u'{');
  const qsizetype close = name.indexOf(u'}');
  if (open < 0 || close < open) return {};
  return name.mid(open, close - open + 1);
}

}  // namespace

RecordReportPage::RecordReportPage(Console& console, hwstatus::RecordKind kind, QWidget* parent)
    : QWidget(parent), console_(console), kind_(kind) {
  const PageLayout& layout = LayoutOf(kind);
  setObjectName(QString::fromLatin1(layout.name));
  list_ = MakeList(layout, this);
  auto* selectAll = MakeButton("Select All", 1079, this);
  clear_ = MakeButton("Clear Log Entry(ies)", 1235, this);
  auto* column = new QVBoxLayout(this);
  column->addWidget(list_);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(selectAll);
  buttons->addWidget(clear_);
  column->addLayout(buttons);
  connect(selectAll, &QPushButton::clicked, this, [this] {
    list_->setFocus();
    list_->selectAll();
    clear_->setEnabled(true);
    if (details_ != nullptr) details_->setEnabled(true);
  });
  connect(clear_, &QPushButton::clicked, this, [this] { ClearSelected(); });

  if (kind == hwstatus::RecordKind::RealTime || kind == hwstatus::RecordKind::ManualScan) {
    details_ = MakeButton(kind == hwstatus::RecordKind::RealTime ? "Threat Details..." : "Scan Details...", 1078, this);
    buttons->insertWidget(0, details_);
    connect(details_, &QPushButton::clicked, this, [this] { ShowDetails(); });
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { ShowDetails(); });
  }
  switch (kind) {
    case hwstatus::RecordKind::RealTime: console_.Ap().realtimeReportThread = this; break;
    case hwstatus::RecordKind::ManualScan:
      console_.ScanSlots().manualScanReport = this;
      clear_->setEnabled(false);
      details_->setEnabled(false);
      connect(list_, &QTreeWidget::itemClicked, this, [this] {
        clear_->setEnabled(true);
        details_->setEnabled(true);
      });
      break;
    case hwstatus::RecordKind::Update: console_.UpdateSlots().updateReport = this; break;
    case hwstatus::RecordKind::Event: break;
  }
  if (hwstatus::RecordFolder(kind).empty()) console_.RecordsNotRead();
  Fill();
}

void RecordReportPage::Fill() {
  list_->clear();
  // Events have no message of their own to follow: the latest are what the user looks for.
  const bool newestFirst = kind_ == hwstatus::RecordKind::Event;
  for (const hwstatus::RecordEntry& record : hwstatus::ListRecords(kind_)) {
    AddRow(Std(record.fileName), FormatTime(record.stamp), newestFirst);
  }
}

void RecordReportPage::showEvent(QShowEvent* event) {
  // Events are written by every part of the console: the page shows those there are now.
  if (kind_ == hwstatus::RecordKind::Event) Fill();
  QWidget::showEvent(event);
}

std::optional<QStringList> RecordReportPage::RowOf(const QString& path, const QString& time) const {
  const std::string file = path.toStdString();
  try {
    switch (kind_) {
      case hwstatus::RecordKind::RealTime: {
        CHwApResultsFactory factory;
        if (factory.Initialize(file) != 1) return std::nullopt;
        const auto record = factory.GetApResult();
        if (record == nullptr) return std::nullopt;
        const int action = record->ActionTaken();
        return QStringList{time, Std(record->ThreatName()), Std(hwstatus::RiskLevelText(record->ThreatLevel())),
                           action == 4   ? QStringLiteral("Qurantined")
                           : action == 2 ? QStringLiteral("Blocked")
                                         : QString(),
                           Std(record->DefVersion())};
      }
      case hwstatus::RecordKind::ManualScan: {
        CHwResultsFactory factory;
        if (factory.InitializeWithFile(file) != 1) return std::nullopt;
        const auto summary = factory.GetScanSummary();
        if (summary == nullptr) return std::nullopt;
        return QStringList{time, Std(summary->ScanType()), QString::number(summary->ThreatsFound()),
                           QString::number(summary->ThreatsCleaned()), QString::number(summary->DefVersion())};
      }
      case hwstatus::RecordKind::Update: {
        CHwUpdateLogFactory factory;
        if (factory.Initialize(file) != 1) return std::nullopt;
        const auto record = factory.GetUpdateLog();
        if (record == nullptr) return std::nullopt;
        return QStringList{time, Std(record->Status()), Std(record->Source()), Std(record->LatestDownloadedVersion())};
      }
      case hwstatus::RecordKind::Event: {
        CHwEventLogFactory factory;
        if (factory.Initialize(file) != 1) return std::nullopt;
        const auto record = factory.GetEventLog();
        if (record == nullptr) return std::nullopt;
        return QStringList{time, Std(record->Module()), Std(record->Event())};
      }
    }
  } catch (const CHwComError&) {
  }
  return std::nullopt;
}

void RecordReportPage::AddRow(const QString& name, const QString& time, bool atTop) {
  const QString path = Std(hwstatus::RecordFolder(kind_)) + u'\\' + name;
  const std::optional<QStringList> row = RowOf(path, time);
  if (!row) return;
  AddItem(list_, *row, kind_ == hwstatus::RecordKind::ManualScan ? name : path, atTop);
}

bool RecordReportPage::event(QEvent* event) {
  const int number = static_cast<int>(event->type());
  const auto* message = dynamic_cast<const HwEvent*>(event);
  if (message == nullptr) return QWidget::event(event);
  const QString name = message->Text();
  // Names come from the services' messages: only a bare file name is read.
  const auto bare = [&] { return !name.isEmpty() && !name.contains(u'\\') && !name.contains(u'/') && name != ".."; };
  if (kind_ == hwstatus::RecordKind::RealTime && number == kRealtimeRecordSaved) {
    if (bare()) AddRow(name, FormatTime(hwstatus::LocalNow()), true);
    return true;
  }
  if (kind_ == hwstatus::RecordKind::ManualScan && number == kQuarantinedItem) {
    const std::string stem = name.section(u'.', 0, 0).trimmed().toStdString();
    if (bare()) AddRow(name, FormatTime(hwstatus::ParseRecordFileTime(stem)), true);
    return true;
  }
  if (kind_ == hwstatus::RecordKind::Update && number == kUpdateLogGenerated) {
    if (bare()) AddRow(name, FormatTime(hwstatus::LocalNow()), true);
    return true;
  }
  return QWidget::event(event);
}

void RecordReportPage::ShowDetails() {
  const std::vector<QTreeWidgetItem*> selected = SelectedRows(list_);
  if (selected.empty()) return;
  const QString file = selected.front()->data(0, Qt::UserRole).toString();
  if (kind_ == hwstatus::RecordKind::ManualScan) {
    ScanResultDialog dialog(nullptr, Std(hwstatus::RecordFolder(kind_)) + u'\\' + file, this);
    console_.PromptsPort().RunModal(dialog);
    return;
  }
  try {
    CHwApResultsFactory factory;
    if (factory.Initialize(file.toStdString()) != 1) return;
    const auto record = factory.GetApResult();
    if (record == nullptr) return;
    ThreatDetailsDialog dialog(nullptr, nullptr, record.get(), false, this);
    console_.PromptsPort().RunModal(dialog);
  } catch (const CHwComError&) {
  }
}

void RecordReportPage::ClearSelected() {
  const QString folder = Std(hwstatus::RecordFolder(kind_));
  for (QTreeWidgetItem* row : SelectedRows(list_)) {
    const QString file = row->data(0, Qt::UserRole).toString();
    const QString path = kind_ == hwstatus::RecordKind::ManualScan ? folder + u'\\' + file : file;
    // A record that stays shows again when the page is next filled.
    static_cast<void>(platform::DeleteFile(path.toStdString()));
    delete row;
  }
}

QuarantineReportPage::QuarantineReportPage(Console& console, QWidget* parent) : QWidget(parent), console_(console) {
  setObjectName(QString::fromLatin1(kQuarantineLayout.name));
  list_ = MakeList(kQuarantineLayout, this);
  auto* selectAll = MakeButton("Select All", 1079, this);
  auto* details = MakeButton("Scan Details...", 1078, this);
  auto* restore = MakeButton("Unquarantine", 1080, this);
  auto* remove = MakeButton("Delete from Computer", 1081, this);
  path_ = new QLineEdit(this);
  path_->setObjectName(QStringLiteral("1083"));
  auto* browse = MakeButton("Browse...", 1084, this);
  quarantine_ = MakeButton("Quarantine", 1085, this);
  quarantine_->setEnabled(false);
  unread_ = new QLabel(this);
  unread_->setObjectName(QStringLiteral("QuarantineUnread"));
  unread_->setWordWrap(true);
  unread_->hide();
  auto* column = new QVBoxLayout(this);
  column->addWidget(list_);
  column->addWidget(unread_);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(details);
  buttons->addWidget(selectAll);
  buttons->addWidget(restore);
  buttons->addWidget(remove);
  column->addLayout(buttons);
  auto* manual = new QHBoxLayout;
  manual->addWidget(path_);
  manual->addWidget(browse);
  manual->addWidget(quarantine_);
  column->addLayout(manual);
  connect(selectAll, &QPushButton::clicked, this, [this] {
    list_->setFocus();
    list_->selectAll();
  });
  connect(details, &QPushButton::clicked, this, [this] { ShowDetails(); });
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { ShowDetails(); });
  connect(restore, &QPushButton::clicked, this, [this] { ActOnSelected(true); });
  connect(remove, &QPushButton::clicked, this, [this] { ActOnSelected(false); });
  connect(browse, &QPushButton::clicked, this, [this] { Browse(); });
  connect(quarantine_, &QPushButton::clicked, this, [this] { QuarantineChosen(); });
  connect(path_, &QLineEdit::textChanged, this, [this] { quarantine_->setEnabled(true); });

  console_.ScanSlots().quarantinePage = this;
  console_.Ap().quarantineReportThread = this;

  // Items come and go by other hands too (a scan, protection, hwscanctl, another console):
  // the open list looks again while it shows.
  list_->setTextElideMode(Qt::ElideMiddle);
  auto* follow = new QTimer(this);
  connect(follow, &QTimer::timeout, this, [this] {
    if (isVisible()) Refill();
  });
  follow->start(kFollowPeriodMs);
  Refill();
}

std::optional<std::vector<QTreeWidgetItem*>> QuarantineReportPage::ReadRows() {
  std::vector<QTreeWidgetItem*> rows;
  // Root's console reads the quarantine folder; anyone else's, who may not open it, lists
  // the records the service lets this user see.
  const std::string folder = QuarantineFolder();
  WIN32_FIND_DATA entry;
  const platform::UniqueFind find(platform::FindFirstFile(folder + "\\*.xml", &entry));
  if (!find && platform::GetLastError() != ERROR_FILE_NOT_FOUND) {
    const std::optional<QStringList> records = console_.Links().GetQurantinedRecords();
    if (!records) return std::nullopt;
    for (const QString& text : *records)
      if (QTreeWidgetItem* row = RowOfRecord(text)) rows.push_back(row);
    return rows;
  }
  if (find) {
    do {
      if ((entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
          entry.hostKind != HostEntryKind::Ordinary) {
        continue;
      }
      try {
        CHwQurantineResultFactory factory;
        if (factory.InitializeWithFile(folder + "\\" + entry.cFileName) != 0) continue;
        const auto record = factory.GetQurantineResults();
        if (record == nullptr) continue;
        rows.push_back(QuarantineRow(*record, QString()));
      } catch (const CHwComError&) {
      }
    } while (platform::FindNextFile(find.get(), &entry));
  }
  return rows;
}

void QuarantineReportPage::Refill() {
  std::optional<std::vector<QTreeWidgetItem*>> rows = ReadRows();
  // An empty list is never left to read as an empty quarantine.
  unread_->setVisible(!rows);
  if (!rows) {
    unread_->setText(console_.Protection() == ProtectionState::kRefused
                         ? QStringLiteral("The quarantine cannot be listed: ") + NotAMemberText()
                         : QStringLiteral("The quarantine cannot be listed: the protection service did not answer "
                                          "and its folder cannot be read with this account's rights."));
    console_.RecordsNotRead();
    return;
  }
  QStringList shown, read;
  for (int i = 0; i < list_->topLevelItemCount(); ++i)
    shown << list_->topLevelItem(i)->data(0, Qt::UserRole).toString();
  for (const QTreeWidgetItem* row : *rows) read << row->data(0, Qt::UserRole).toString();
  shown.sort();
  read.sort();
  if (shown == read) {
    for (QTreeWidgetItem* row : *rows) delete row;
    return;
  }
  QStringList selected;
  for (const QTreeWidgetItem* row : SelectedRows(list_)) selected << row->data(0, Qt::UserRole).toString();
  list_->clear();
  for (QTreeWidgetItem* row : *rows) {
    InsertByDate(list_, row);
    row->setSelected(selected.contains(row->data(0, Qt::UserRole).toString()));
  }
}

QTreeWidgetItem* QuarantineReportPage::RowOfRecord(const QString& text) {
  try {
    CHwQurantineResultFactory factory;
    if (factory.Initialize(text.toStdString()) != 0) return nullptr;
    const auto record = factory.GetQurantineResults();
    if (record == nullptr) {
      platform::OutputDebugString("pQtResult is NULL");
      return nullptr;
    }
    return QuarantineRow(*record, text);
  } catch (const CHwComError&) {
    return nullptr;
  }
}

void QuarantineReportPage::AddById(const QString& id) {
  if (id.isEmpty()) return;
  const std::optional<QString> text = console_.Links().GetQurantineRecord(id);
  if (!text || text->isEmpty()) {
    platform::OutputDebugString("bstrQtRecord is NULL");
    return;
  }
  QTreeWidgetItem* row = RowOfRecord(*text);
  if (row == nullptr) return;
  // The list may have found it already.
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    if (list_->topLevelItem(i)->data(0, Qt::UserRole) == row->data(0, Qt::UserRole)) {
      delete row;
      return;
    }
  }
  InsertByDate(list_, row);
}

bool QuarantineReportPage::event(QEvent* event) {
  if (static_cast<int>(event->type()) == kQuarantinedItem) {
    if (const auto* message = dynamic_cast<const HwEvent*>(event)) AddById(message->Text());
    return true;
  }
  return QWidget::event(event);
}

void QuarantineReportPage::showEvent(QShowEvent* event) {
  Refill();
  QWidget::showEvent(event);
}

void QuarantineReportPage::ActOnSelected(bool restore) {
  if (restore && !console_.PasswordGate(this)) return;
  QStringList failed;
  QStringList movedAside;
  for (QTreeWidgetItem* row : SelectedRows(list_)) {
    const QString id = QuarantineIdOf(row->data(0, Qt::UserRole).toString());
    if (id.isEmpty()) continue;
    const QStringList paths = row->text(kPathColumn).split(QStringLiteral("; "), Qt::SkipEmptyParts);
    const QStringList copiesBefore = restore ? MovedAsideCopies(paths) : QStringList();
    const bool answered = restore ? console_.Links().UnQuarantine(id) : console_.Links().DeleteQurantineThreat(id);
    // The service answers nothing about the outcome: the row goes once the item is gone.
    const std::optional<QString> left = console_.Links().GetQurantineRecord(id);
    if (answered && left && left->isEmpty()) {
      if (restore) {
        for (const QString& copy : MovedAsideCopies(paths))
          if (!copiesBefore.contains(copy)) movedAside << copy;
      }
      delete row;
    } else {
      failed << row->text(1) + QStringLiteral(" (") + row->text(kPathColumn) + u')';
    }
  }
  Refill();
  if (!movedAside.isEmpty()) {
    console_.PromptsPort().Box(this,
                               QStringLiteral("Restored. A file found where a restored file belongs was moved aside "
                                              "and kept as:\n%1")
                                   .arg(movedAside.join(u'\n')),
                               QStringLiteral("Quarantine"), BoxIcon::kInformation, BoxButtons::kOk);
  }
  if (failed.isEmpty()) return;
  const QString what = restore ? QStringLiteral("restored") : QStringLiteral("deleted");
  console_.PromptsPort().Box(
      this,
      QStringLiteral("Not %1: the quarantine service refused it or does not answer.\n%2").arg(what, failed.join(u'\n')),
      QStringLiteral("Quarantine"), BoxIcon::kError, BoxButtons::kOk);
}

void QuarantineReportPage::ShowDetails() {
  const std::vector<QTreeWidgetItem*> selected = SelectedRows(list_);
  if (selected.empty()) return;
  const QString text = selected.front()->data(0, kRecordTextRole).toString();
  const std::string path = QuarantineFolder() + "\\" + selected.front()->data(0, Qt::UserRole).toString().toStdString();
  try {
    CHwQurantineResultFactory factory;
    if ((text.isEmpty() ? factory.InitializeWithFile(path) : factory.Initialize(text.toStdString())) != 0) return;
    const auto record = factory.GetQurantineResults();
    if (record == nullptr) return;
    ThreatDetailsDialog dialog(nullptr, record.get(), nullptr, false, this);
    console_.PromptsPort().RunModal(dialog);
  } catch (const CHwComError&) {
  }
}

void QuarantineReportPage::Browse() {
  const QString chosen = console_.PromptsPort().ChooseOpenFile(this, QStringLiteral("Open"), QString(), QString());
  if (chosen.isEmpty()) return;
  path_->setText(chosen);
  quarantine_->setEnabled(true);
}

void QuarantineReportPage::QuarantineChosen() {
  if (!console_.PasswordGate(this)) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const QString given = path_->text();
  // A host path (as the file chooser gives it) is named to the service by its drive path.
  const std::optional<QString> machinePath = MachinePath(given);
  QString problem;
  if (given.isEmpty()) {
  } else if (!machinePath) {
    problem = NoDriveText(given);
  } else if (platform::GetFileAttributes(machinePath->toStdString()) == INVALID_FILE_ATTRIBUTES) {
    problem = given + QStringLiteral(" cannot be found.");
  } else {
    const std::optional<QString> id = console_.Links().QurantineFile(*machinePath);
    if (id && !id->isEmpty()) {
      AddById(*id);
    } else {
      problem = given + QStringLiteral(" could not be quarantined.");
    }
  }
  QApplication::restoreOverrideCursor();
  if (!problem.isEmpty())
    console_.PromptsPort().Box(this, problem, QStringLiteral("Quarantine"), BoxIcon::kError, BoxButtons::kOk);
  path_->clear();
  quarantine_->setEnabled(false);
}

ReportsPage::ReportsPage(Console& console, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ReportsPage"));
  auto* sheet = new QTabWidget(this);
  sheet->setObjectName(QStringLiteral("ReportsSheet"));
  sheet->addTab(new RecordReportPage(console, hwstatus::RecordKind::RealTime, sheet), QStringLiteral("Realtime"));
  sheet->addTab(new RecordReportPage(console, hwstatus::RecordKind::ManualScan, sheet), QStringLiteral("Manual Scan"));
  sheet->addTab(new RecordReportPage(console, hwstatus::RecordKind::Update, sheet), QStringLiteral("Update"));
  sheet->addTab(new RecordReportPage(console, hwstatus::RecordKind::Event, sheet), QStringLiteral("Events"));
  sheet->addTab(new QuarantineReportPage(console, sheet), QStringLiteral("Quarantine"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 5, 0, 0);
  layout->addWidget(sheet);
}

}  // namespace hwconsole
