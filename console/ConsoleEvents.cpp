#include "console/ConsoleEvents.h"

namespace hwconsole {

bool PostTo(const Target& target, std::unique_ptr<HwEvent> event) {
  QObject* receiver = target.data();
  if (!receiver) return false;
  QCoreApplication::postEvent(receiver, event.release());
  return true;
}

}  // namespace hwconsole
