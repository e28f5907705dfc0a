// One threat in detail: its description and the objects it was found in, from a scan
// threat, a quarantine record or a real-time record (exactly one is given; the caller
// keeps it). Always run modally; it only reads its source.
#pragma once

#include <QDialog>
#include <QPixmap>

class CHwThreat;
class CHwQurantineResult;
class CHwApResult;
class QTextEdit;
class QTreeWidget;

namespace hwconsole {

class ThreatDetailsDialog : public QDialog {
  Q_OBJECT

 public:
  // safeMode: the safe-mode scanner's texts.
  ThreatDetailsDialog(const CHwThreat* threat, const CHwQurantineResult* quarantine, const CHwApResult* realTime,
                      bool safeMode = false, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // What the description box shows of the threat.
  struct Description {
    QString name;
    int level = 0;
    QString category;
    QString description;
    QString advice;
    QString adviceLabel;
  };
  void Describe(const Description& threat);
  void AddObject(int type, const QString& path);

  QTextEdit* description_;
  QTreeWidget* objects_;
  QPixmap logo_;
};

}  // namespace hwconsole
