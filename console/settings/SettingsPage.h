// One page of the advanced settings sheet. The page loads its settings file when it is
// first shown; an edit marks it changed; the sheet's Apply or OK saves a changed page.
// The page stays disabled until its file loaded, so nothing is ever written over a file
// that did not;
// a save that fails keeps the page's changes for another try.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include "console/settings/SettingsPrompts.h"

namespace hwconsole {

class SettingsPage : public QWidget {
  Q_OBJECT

 public:
  // fileName: the settings file the page edits, as the user knows it (for error boxes).
  SettingsPage(const QString& title, const char* fileName, SettingsPrompts& prompts);

  const QString& Title() const { return title_; }
  bool IsLoaded() const { return loaded_; }
  bool IsChanged() const { return changed_; }
  // First display: loads once; a failed load reports it and disables the page.
  void EnsureLoaded();
  // Saves when changed: true when nothing was to be saved or the save went through.
  bool ApplyChanges();

 signals:
  // The sheet's Apply button becomes enabled.
  void ApplyWanted();

 protected:
  // Loads the file and fills the controls; false when the file does not load.
  virtual bool Load() = 0;
  // Writes the controls into the document, saves it and tells whom the page tells.
  // A failed save raises CHwComError before anyone is told.
  virtual void Save() = 0;

  void MarkChanged();
  // Where the page draws its logo, and the colour of its line.
  void SetLogo(int x, const QColor& line);
  void paintEvent(QPaintEvent* event) override;
  SettingsPrompts& Prompts() const { return prompts_; }
  void showEvent(QShowEvent* event) override;

 private:
  QString title_;
  const char* fileName_;
  SettingsPrompts& prompts_;
  bool loaded_ = false;
  bool tried_ = false;
  bool changed_ = false;
  QPixmap logo_;
  int logoX_ = 435;
  QColor line_;
};

// The error boxes of the settings windows.
void ReportLoadFailure(SettingsPrompts& prompts, QWidget* parent, const char* fileName);
void ReportSaveFailure(SettingsPrompts& prompts, QWidget* parent, const char* fileName, long error);

}  // namespace hwconsole
