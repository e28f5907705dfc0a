// One console per user: the instance lock named after the console's instance GUID, and
// a local server of that name in the user's runtime folder ($XDG_RUNTIME_DIR, else a
// private folder of the temporary folder). A second start asks the first to show its window.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

#include "platform/handles.h"
#include "platform/unique_handle.h"
#include "platform/win_types.h"

namespace hwconsole {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  explicit SingleInstance(QObject* parent = nullptr);
  ~SingleInstance() override;

  enum class Result { kFirst, kOtherRuns, kFailed };
  // Takes the lock and listens (kFirst), or finds another console holding it (kOtherRuns).
  Result Acquire();
  // Asks the console that holds the lock to show its window; false when none answered.
  static bool AskFirstToShow();
  // The runtime folder's path for the lock and the server; empty when there is no safe one.
  static QString BasePath();

 signals:
  // A second start asked this console to show its window.
  void ShowRequested();

 private:
  void OnConnection();

  platform::UniqueHandle lock_;
  QLocalServer server_;
};

}  // namespace hwconsole
