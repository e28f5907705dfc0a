// The post-scan system recovery: undoes policy restrictions that malware commonly sets,
// for each recovery option enabled in HwTools.xml. The scan service runs it after each
// scan; the console runs the same routine on request. The scripts, the import tool and
// the command processor are run only when nobody but root (or the running user) can have
// changed them (platform/trusted_files.h); a refusal is one line naming the file.
#pragma once

#include <string>
#include <string_view>

#include "platform/win_types.h"

class CHwSysRecovery {
 public:
  // Runs every enabled recovery option, in document order.
  static void DoRecovery();
};

// Runs the command text through the command processor (COMSPEC, else /bin/sh, the file
// its links lead to) with "-c", hidden, and waits: its exit code (0 when it cannot be read), or the error that kept it
// from starting. A command line beyond 4 096 characters is not started.
DWORD RunHiddenCommand(std::string_view command);

// The text in single quotes for the command processor, quotes inside kept.
std::string QuotedForShell(std::string_view text);
