// Startup shortcuts that start a detected file become file traces of the same threat.
#include <algorithm>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/threat/tests/TraceTestMachine.h"
#include "platform/shortcuts.h"
#include "platform/text.h"

namespace {

class ShortcutCollectorTest : public TraceTestMachine {
 protected:
  void WriteLink(const char* linkPath, const char* target) {
    platform::ShellLink link;
    link.localBasePath = target;
    const std::vector<BYTE> bytes = platform::BuildShellLink(link);
    WriteHostFile(linkPath, std::string(bytes.begin(), bytes.end()));
  }
};

TEST_F(ShortcutCollectorTest, ShortcutsToTheDetectedFileAreCollected) {
  WriteHostFile("C:\\bad.exe", "x");
  WriteHostFile("C:\\bad.exe.old", "x");
  WriteLink("C:\\Startup\\bad.lnk", "C:\\bad.exe");
  WriteLink("C:\\Startup\\BAD2.LNK", "C:\\BAD.EXE");
  WriteLink("C:\\Startup\\Deeper\\bad3.lnk", "C:\\bad.exe");  // the pattern filters sub-folders too
  WriteLink("C:\\Startup\\old.lnk", "C:\\bad.exe.old");
  WriteHostFile("C:\\Startup\\notes.txt", "not a link");
  StartContext();

  FileTrace source;
  source.Init("C:\\bad.exe");
  source.scanner = &scanner_;
  source.threatId = 66;
  scanning_.CollectShortcutFileTraces("C:\\Startup", &source);

  std::vector<std::string> keys;
  for (const StoredTrace& t : sink_.stored) {
    keys.push_back(platform::ToUpperAscii(t.key));
    EXPECT_EQ(t.kind, 4u);
    EXPECT_EQ(t.threatId, 66u);
    EXPECT_TRUE(t.isDerived);
  }
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"C:\\STARTUP\\BAD.LNK", "C:\\STARTUP\\BAD2.LNK"}));

  sink_.stored.clear();
  scanning_.CollectShortcutFileTraces("", &source);  // an unknown startup folder
  EXPECT_TRUE(sink_.stored.empty());
}

}  // namespace
