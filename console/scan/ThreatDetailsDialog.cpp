#include "console/scan/ThreatDetailsDialog.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "console/scan/ScanTexts.h"
#include "xml/HwComError.h"
#include "xml/HwQuarantineRecord.h"
#include "xml/HwRealTimeRecord.h"
#include "xml/HwResults.h"

#include "console/Heading.h"
#include "console/HostPaths.h"

namespace hwconsole {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }
QString Q(const std::optional<std::string>& text) { return text ? QString::fromStdString(*text) : QString(); }

constexpr int kFileType = 4;

}  // namespace

ThreatDetailsDialog::ThreatDetailsDialog(const CHwThreat* threat, const CHwQurantineResult* quarantine,
                                         const CHwApResult* realTime, bool safeMode, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("ThreatDetailsDialog"));
  setWindowTitle(QStringLiteral("Threat Details"));
  auto* layout = new QVBoxLayout(this);
  // Room for the heading's logo and line.
  logo_ = HeadingLogo();
  layout->setContentsMargins(11, 48, 11, 11);
  layout->addWidget(new QLabel(QStringLiteral(
      "Provides you with detailed description of the threats found on the system in realtime as well as on "
      "performing a manual scan.")));
  auto* group = new QGroupBox(QStringLiteral("Threat Details"));
  auto* inner = new QVBoxLayout(group);
  description_ = new QTextEdit;
  description_->setObjectName(QStringLiteral("1320"));
  description_->setReadOnly(true);
  inner->addWidget(description_);
  inner->addWidget(new QLabel(QStringLiteral("Infected Objects")));
  objects_ = new QTreeWidget;
  objects_->setObjectName(QStringLiteral("1304"));
  objects_->setRootIsDecorated(false);
  objects_->setHeaderLabels({QStringLiteral("Type"),
                             safeMode ? QStringLiteral("File Path") : QStringLiteral("Object Path")});
  objects_->header()->resizeSection(0, 100);
  objects_->header()->resizeSection(1, 522);
  inner->addWidget(objects_);
  layout->addWidget(group);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("1"));
  buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("2"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);

  // A record whose fields cannot be read shows what was read before the failure.
  try {
    if (threat != nullptr) {
      Describe({.name = Q(threat->Name()),
                .level = threat->RiskLevel(),
                .category = Q(threat->Category()),
                .description = Q(threat->Description()),
                .advice = Q(threat->Advice()),
                .adviceLabel = safeMode ? QStringLiteral("Adivce:        ") : QStringLiteral("Advice:        ")});
      for (const auto& trace : threat->GetTraces()) {
        int type = -1;
        try {
          type = trace->Type();
        } catch (const CHwComError&) {
        }
        AddObject(type, Q(trace->Path()));
      }
    } else if (quarantine != nullptr) {
      Describe({.name = Q(quarantine->ThreatName()),
                .level = quarantine->ThreatLevel(),
                .category = Q(quarantine->CategoryName()),
                .description = Q(quarantine->Description()),
                .advice = Q(quarantine->Advice()),
                .adviceLabel = QStringLiteral("Adivce:        ")});
      for (const auto& fix : quarantine->GetQuranantinedFiles()) AddObject(fix->Type(), Q(fix->Path()));
    } else if (realTime != nullptr) {
      Describe({.name = Q(realTime->ThreatName()),
                .level = realTime->ThreatLevel(),
                .category = Q(realTime->ThreatCategory()),
                .description = Q(realTime->Description()),
                .advice = Q(realTime->Advice()),
                .adviceLabel = QStringLiteral("Adivce:        ")});
      AddObject(kFileType, Q(realTime->InfectedFile()));
    }
  } catch (const CHwComError&) {
  }
}

void ThreatDetailsDialog::Describe(const Description& threat) {
  QTextCursor cursor(description_->document());
  QTextCharFormat bold, regular;
  bold.setFontWeight(QFont::Bold);
  regular.setFontWeight(QFont::Normal);
  const struct {
    QString label;
    QString value;
    const char* end;  // a line, or a line and an empty one
  } lines[] = {
      {QStringLiteral("Name:          "), threat.name, "\n"},
      {QStringLiteral("Level:           "), RiskLevelText(threat.level), "\n"},
      {QStringLiteral("Category:      "), threat.category, "\n\n"},
      {QStringLiteral("Description:  "), threat.description, "\n\n"},
      {threat.adviceLabel, threat.advice, "\n\n"},
  };
  for (const auto& line : lines) {
    cursor.insertText(line.label, bold);
    cursor.insertText(line.value + QLatin1String(line.end), regular);
  }
}

void ThreatDetailsDialog::AddObject(int type, const QString& path) {
  new QTreeWidgetItem(objects_, {ObjectTypeText(type), ShownPath(path)});
}

void ThreatDetailsDialog::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  PaintHeading(*this, logo_, 43, QColor(128, 128, 128));
}

}  // namespace hwconsole
