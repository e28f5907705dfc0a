/*
 * Shows the result of one scan, either from the results text of a scan just ended (live) or from a
 * saved record file. Both constructors build the widgets first, many of them named by number, and
 * then load: the document is read, the labels are filled by those numbers and each threat gets a
 * row. Only a live dialog saves a record, stamps the last scan time and posts a closing message to
 * its owner. The threats are kept in row order, so that a chosen row leads to its details.
 */
#include "console/scan/ScanResultDialog.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>

#include "console/ConsoleEvents.h"
#include "console/Heading.h"
#include "console/ProgramFolder.h"
#include "console/Prompts.h"
#include "console/scan/ScanDuration.h"
#include "console/scan/ScanHost.h"
#include "console/scan/ScanLeftOut.h"
#include "console/scan/ScanTexts.h"
#include "console/scan/ScanTime.h"
#include "console/scan/ThreatDetailsDialog.h"
#include "console/scan/ThreatRows.h"
#include "platform/debug_output.h"
#include "xml/HwApStatistics.h"
#include "xml/HwComError.h"

namespace hwconsole {

namespace {

QLabel* Label(QWidget* parent, int id, const QString& text = {}) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::number(id));
  return label;
}

// Any kind other than 0 and 1 reads as "Full". For a live scan this text is also set in the
// summary that is saved, and a record opened later shows it from there.
QString ScanKindText(int kind) {
  switch (kind) {
    case 0: return QStringLiteral("Custom");
    case 1: return QStringLiteral("Quick");
    default: return QStringLiteral("Full");
  }
}

}  // namespace

// Takes the host by reference, so host_ is not null whenever live_ is true; the live paths below
// use it without a check on that ground.
ScanResultDialog::ScanResultDialog(ScanHost& host, int scanKind, const QString& resultsText, QObject* owner,
                                   QWidget* parent)
    : QDialog(parent), host_(&host), live_(true), owner_(owner) {
  Build();
  Load(true, scanKind, resultsText);
}

// The host may be null here, and there is no owner to tell. The kind 0 passed to Load has no
// effect, because a record brings its own scan type.
ScanResultDialog::ScanResultDialog(ScanHost* host, const QString& recordPath, QWidget* parent)
    : QDialog(parent), host_(host), live_(false) {
  Build();
  Load(false, 0, recordPath);
}

// Needs host_ to be set, since the wording depends on the mode, and must run before Load, which
// uses the list and the labels made here.
void ScanResultDialog::Build() {
  const bool safeMode = host_ != nullptr && host_->SafeMode();
  auto* layout = new QVBoxLayout(this);
  // Room for the heading's logo and line.
  logo_ = HeadingLogo();
  // The wide top margin keeps the widgets clear of the heading that paintEvent draws; a taller
  // heading needs a larger margin.
  layout->setContentsMargins(11, 48, 11, 11);
  if (!safeMode)
    layout->addWidget(new QLabel(QStringLiteral("Displays the detailed results of the scan performed as per the "
                                                "preferred settings set before the start of the scan.")));
  auto* details = new QGroupBox(safeMode ? QStringLiteral("Scan Details") : QStringLiteral("Scan details"));
  auto* detailsGrid = new QGridLayout(details);
  detailsGrid->addWidget(Label(details, 1220), 0, 0, 1, 2);
  detailsGrid->addWidget(new QLabel(QStringLiteral("Scan Type:")), 1, 0);
  detailsGrid->addWidget(Label(details, 1221), 1, 1);
  detailsGrid->addWidget(new QLabel(QStringLiteral("Run Type:")), 2, 0);
  detailsGrid->addWidget(Label(details, 1222), 2, 1);
  detailsGrid->addWidget(
      new QLabel(safeMode ? QStringLiteral("Definitions Version:") : QStringLiteral("Definition Version:")), 3, 0);
  detailsGrid->addWidget(Label(details, 1223), 3, 1);
  detailsGrid->addWidget(Label(details, 1224, safeMode ? QStringLiteral("Duration") : QString()), 4, 0, 1, 2);
  layout->addWidget(details);

  auto* counts =
      new QGroupBox(safeMode ? QStringLiteral("Scan and Clean Summary") : QStringLiteral("Scanned objects summary"));
  auto* countsGrid = new QGridLayout(counts);
  // The ids do not follow one pattern: the files row has 1228 for scanned and 1227 for found, the
  // registry row 1229 and 1231. Load repeats the same pairs, so a change here has to be made there
  // too.
  const struct {
    const char* scanned;
    int scannedId;
    int foundId;
  } rows[] = {{"Process Scanned:", 1225, 1226},
              {"Files Scanned:", 1228, 1227},
              {"Registry Items Scanned:", 1229, 1231},
              {"Cookies Scanned:", 1230, 1232}};
  int row = 0;
  for (const auto& r : rows) {
    countsGrid->addWidget(new QLabel(QString::fromLatin1(r.scanned)), row, 0);
    countsGrid->addWidget(Label(counts, r.scannedId), row, 1);
    countsGrid->addWidget(new QLabel(QStringLiteral("Threat Detected:")), row, 2);
    countsGrid->addWidget(Label(counts, r.foundId), row, 3);
    ++row;
  }
  layout->addWidget(counts);
  // What the scan did not open, beside what it found; hidden when it opened everything.
  leftOut_ = new QLabel(this);
  leftOut_->setObjectName(QStringLiteral("leftOut"));
  leftOut_->setWordWrap(true);
  leftOut_->hide();
  layout->addWidget(leftOut_);

  layout->addWidget(new QLabel(QStringLiteral("Detected Threat Details")));
  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("1217"));
  list_->setRootIsDecorated(false);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  SetThreatColumns(list_, {QStringLiteral("Threat Name"), QStringLiteral("Threat Category"),
                           QStringLiteral("Risk Level"), QStringLiteral("Action Taken"),
                           safeMode ? QStringLiteral("Infected File Count") : QStringLiteral("Infected Object Count")});
  layout->addWidget(list_);

  auto* buttons = new QHBoxLayout;
  details_ = new QPushButton(QStringLiteral("Threat Details..."), this);
  details_->setObjectName(QStringLiteral("1078"));
  // Only the starting state: from the first change of selection the handler below decides. In safe
  // mode the button can thus be pressed with no row chosen, which ShowThreatDetails answers by
  // returning.
  details_->setEnabled(safeMode);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("1"));
  ok->setDefault(true);
  auto* help = new QPushButton(QStringLiteral("Help"), this);
  help->setObjectName(QStringLiteral("1233"));
  buttons->addWidget(details_);
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(help);
  layout->addLayout(buttons);

  // A row chosen by click, key or assistive tool alike.
  connect(list_, &QTreeWidget::itemSelectionChanged, this,
          [this] { details_->setEnabled(!list_->selectedItems().isEmpty()); });
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { ShowThreatDetails(); });
  connect(details_, &QPushButton::clicked, this, [this] { ShowThreatDetails(); });
  connect(ok, &QPushButton::clicked, this, &ScanResultDialog::accept);
  resize(800, 560);
}

// The source is the document's text for a live scan and a file's path for a record. Values are
// gathered in locals that start with defaults and reach the labels only at the end, so a failure
// on the way still leaves every label filled.
void ScanResultDialog::Load(bool live, int scanKind, const QString& source) {
  const bool safeMode = host_ != nullptr && host_->SafeMode();
  // An id without a label is passed over silently, so a number that differs from the one in Build
  // shows only as an empty field.
  auto set = [this](int id, const QString& text) {
    if (auto* label = findChild<QLabel*>(QString::number(id))) label->setText(text);
  };
  CHwResultsFactory results;
  bool loaded = false;
  try {
    // The two calls report success differently: 0 for text, 1 for a file. An exception leaves
    // loaded false and counts as a failed load.
    loaded =
        live ? results.Initialize(source.toStdString()) == 0 : results.InitializeWithFile(source.toStdString()) == 1;
  } catch (const CHwComError&) {
  }
  // Both arrays run in the order processes, files, registry items, cookies; index 1 is therefore
  // the one the archive members are added to.
  int scanned[4] = {0, 0, 0, 0}, found[4] = {0, 0, 0, 0};
  // For a live scan the present time is only the fallback; an end time in the document that can be
  // parsed replaces it, cut down to the whole second.
  QString finish = live ? ShownNow() : QString();
  QString type = live ? ScanKindText(scanKind) : QString();
  QString duration = ScanDurationText(0);
  int definitions = 0;
  QStringList leftOut;
  // A document that does not load (a failed scan) shows no counts and no rows, and leaves
  // no record.
  if (loaded) {
    // An exception in this block keeps what was read before it: if reading the threats fails, the
    // counts are still shown, but no rows are added and no record is saved.
    try {
      const std::unique_ptr<CHwScanSummary> summary = results.GetScanSummary();
      if (live) {
        // Has to come before the save further down, as a dialog opened on the record is not told
        // the type.
        summary->SetScanType(type.toStdString());
      } else {
        type = QString::fromStdString(summary->ScanType());
      }
      // When the scan ended, as the engine stamped it: not when the result is shown, which
      // waits for the user's choice of what to clean.
      if (const auto end = summary->ScanEndAt())
        if (const auto seconds = ParseEngineUtcTime(*end))
          finish = ShownUnixTime(static_cast<std::int64_t>(std::floor(*seconds)));
      definitions = summary->DefVersion();
      duration = ScanDurationText(summary->ScanStartedAt(), summary->ScanEndAt());
      summary->GetScanTraces(scanned[0], scanned[1], scanned[2], scanned[3]);
      summary->GetFoundTraces(found[0], found[1], found[2], found[3]);
      // A threat inside an archive is a file's threat too: the counts add up to the rows.
      scanned[1] += summary->ArchiveMembersScanned();
      // With 2 found files and 3 found archive members the files row shows 5.
      found[1] += summary->ArchiveMembersFound();
      // Rows are added in the order of this list, and ShowThreatDetails uses the row number as an
      // index into it; sorting or inserting rows would open the wrong threat.
      threats_ = results.GetThreats();
      leftOut = ScanLeftOutLines(QString::fromStdString(results.Text()));
      for (const auto& threat : threats_) AddThreatRow(list_, *threat, ActionTakenText(threat->ActionTaken()));
      if (live) {
        // A record of the same second is never written over.
        const QString name = FreeRecordName(QStringLiteral("ManualScan"), LocalNow());
        // A failed save is caught here and not by the outer handler, so the step after it still
        // runs. The name is kept only once Save has returned, so recordName_ does not name a
        // record whose save threw.
        try {
          results.Save(name.toStdString());
          recordName_ = name;
        } catch (const CHwComError& error) {
          platform::OutputDebugString("The scan record could not be saved: " + std::to_string(error.Error()));
        }
        if (!safeMode) host_->RecordSaved(recordName_);
      }
    } catch (const CHwComError& error) {
      platform::OutputDebugString("The scan results could not be read or saved: " + std::to_string(error.Error()));
    }
  }
  results.Close();
  // Stamped for every live dialog, even when the document did not load. A failure here is only
  // logged and does not keep the result from being shown.
  if (live) {
    try {
      CHwApStatistics::SetLastScanPerformed();
    } catch (const CHwComError& error) {
      platform::OutputDebugString("The last scan time could not be stamped: " + std::to_string(error.Error()));
    }
  }

  set(1220, safeMode ? finish : QStringLiteral("Scan finish time: ") + finish);
  set(1221, type);
  set(1222, QStringLiteral("Manual"));
  set(1223, QString::number(definitions));
  set(1224, duration);
  // Position i must mean the same kind of object here as in the scanned and found arrays.
  const int scannedIds[] = {1225, 1228, 1229, 1230}, foundIds[] = {1226, 1227, 1231, 1232};
  for (int i = 0; i < 4; ++i) {
    set(scannedIds[i], QString::number(scanned[i]));
    set(foundIds[i], QString::number(found[i]));
  }
  // The row that looks current is the one chosen: Threat Details... opens it at once.
  if (list_->topLevelItemCount() > 0) list_->setCurrentItem(list_->topLevelItem(0));
  leftOut_->setText(leftOut.join(u'\n'));
  leftOut_->setVisible(!leftOut.isEmpty());
  setWindowTitle(safeMode ? QString() : QStringLiteral("Scan Details"));
}

// The threat is lent to the details dialog as a bare pointer; that holds because the dialog is
// modal and ends before this method returns, while threats_ keeps the object. The range test
// covers a row that has no threat behind it.
void ScanResultDialog::ShowThreatDetails() {
  const QList<QTreeWidgetItem*> selected = list_->selectedItems();
  if (selected.isEmpty()) return;
  const int row = list_->indexOfTopLevelItem(selected.front());
  if (row < 0 || row >= static_cast<int>(threats_.size())) return;
  const bool safeMode = host_ != nullptr && host_->SafeMode();
  ThreatDetailsDialog dialog(threats_[static_cast<std::size_t>(row)].get(), nullptr, nullptr, safeMode, this);
  if (host_ != nullptr) {
    host_->PromptsPort().RunModal(dialog);
  } else {
    dialog.exec();
  }
}

// Reached from both accept and reject; the flag makes sure the owner gets one message for each
// dialog. A dialog on a saved record posts nothing. The message carries the number of threat rows,
// or 0 in safe mode.
void ScanResultDialog::PostClosed() {
  if (!live_ || closedPosted_) return;
  closedPosted_ = true;
  const long rows = host_->SafeMode() ? 0 : list_->topLevelItemCount();
  PostTo(Target(owner_.data()), kScanDialogClosed, rows);
}

// OK differs from reject in one step: for a live scan outside safe mode the host is also asked to
// confirm the saved record.
void ScanResultDialog::accept() {
  const bool console = host_ != nullptr && !host_->SafeMode();
  if (live_) {
    PostClosed();
    if (console) host_->ConfirmScanRecord(recordName_);
  }
  if (console) host_->RefreshStatus();
  QDialog::accept();
}

// Qt also comes here for the Escape key and the window's close button, so the owner is told in
// those cases as well. The record is not confirmed on this way out.
void ScanResultDialog::reject() {
  const bool console = host_ != nullptr && !host_->SafeMode();
  PostClosed();
  if (console) host_->RefreshStatus();
  QDialog::reject();
}

// The base class paints first, so that the heading ends up on top of the dialog's own drawing.
void ScanResultDialog::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  PaintHeading(*this, logo_, 44, QColor(128, 128, 128));
}

}  // namespace hwconsole
