// The trace log: where lines go, how they look, and the default log behind the
// diagnostics channel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "platform/testkit/PlatformHooks.h"
#include "plugins/frame/Diagnostics.h"
#include "plugins/frame/TraceLog.h"

namespace {

// Follows lines from a source, through the log that formats them, to the one place they end up,
// then checks levels, names, ownership, the diagnostics channel and the timer. Lines reaching a
// callback gather in this static vector, and lines reaching a sink gather in the sink itself. The
// vector outlives each test, so a test must clear it before counting. Lines that reach neither are
// caught by capturing the debugger output, which has to be started before the line is logged.
std::vector<std::pair<int, std::string>>& Lines() {
  static std::vector<std::pair<int, std::string>> lines;
  return lines;
}
// TraceLineCallback is a plain function pointer with no context argument, so the lines can only be
// collected in static storage.
void Collect(int level, const char* text) { Lines().emplace_back(level, text); }

// Keeps the text of each line and drops its level. The log links sinks through setNext and next,
// so next_ must hold whatever it was last given.
class RecordingSink : public cTlSink {
 public:
  void setNext(cTlSink* next) override { next_ = next; }
  cTlSink* next() const override { return next_; }
  void dump() override {}
  void enableTracing(bool) override {}
  void enableLogging(bool on) override { logging = on; }
  void write(int, const std::string& text) override { lines.push_back(text); }
  std::vector<std::string> lines;
  bool logging = false;

 private:
  cTlSink* next_ = nullptr;
};

// Sources are owned by the log they are registered with.
cTlDataSource* NewSource(cTraceLog& log, const char* name, int level) {
  auto* source = new cTlDataSource(name);
  EXPECT_TRUE(log.addSource(source, false));
  // A new source starts at level 0 with logging off, so both the level and the switch are set
  // before it is used.
  source->setLogLevel(level);
  source->enableLogging(true);
  return source;
}

// Destinations are added from the lowest rank to the highest. Each step logs one line and checks
// that the newly added destination receives it.
TEST(TraceLog, LinesGoToTheTargetElseTheCallbackElseTheSinksElseTheDebuggerOutput) {
  cThreadedTraceLog log("main");
  cTlDataSource* source = NewSource(log, "src", 4);
  platform::StartDebugOutputCapture();
  source->log("F", 1, "to the debugger\n");
  EXPECT_EQ(platform::StopDebugOutputCapture().size(), 1u);

  RecordingSink first, second;
  log.addSink(&first);
  log.addSink(&second);
  source->log("F", 1, "to the sinks\n");
  EXPECT_EQ(first.lines.size(), 1u);
  EXPECT_EQ(second.lines.size(), 1u);
  // Removing a sink that is no longer in the chain returns false and leaves the rest of the chain
  // as it was.
  EXPECT_TRUE(log.removeSink(&second));
  EXPECT_FALSE(log.removeSink(&second));
  EXPECT_EQ(log.firstSink(), &first);

  Lines().clear();
  log.setCallback(&Collect);
  source->log("F", 2, "to the callback\n");
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0].first, 4);  // the message level plus 2
  // Still 1 from the earlier line: a callback replaces the sinks, it does not add to them.
  EXPECT_EQ(first.lines.size(), 1u);

  cTraceLog target("target");
  RecordingSink targetSink;
  target.addSink(&targetSink);
  ASSERT_TRUE(log.forwardTo(&target));
  EXPECT_TRUE(log.isForwarded());
  source->log("F", 1, "to the target\n");
  EXPECT_EQ(targetSink.lines.size(), 1u);
  // The target finds the forwarding log's sources through its clients.
  EXPECT_EQ(target.findSource("src"), source);
  // Also ends the client link, so the target no longer finds the source. It comes before target is
  // destroyed, so log keeps no pointer to a dead object.
  log.stopForwarding();
  EXPECT_EQ(target.findSource("src"), nullptr);
  EXPECT_FALSE(log.isForwarded());
}

TEST(TraceLog, LinesAreFormattedByTheirFlags) {
  cTraceLog log("fmt");
  cTlDataSource* source = NewSource(log, "src", 4);
  RecordingSink sink;
  log.addSink(&sink);
  // The endings show the flags at work: 0x01, 0x02 and 0x04 choose the mark '>', '<' or '=', 0x08
  // prints 255 as 0xFF, 0x10 prints it in decimal, 0x40 turns 1 into true, and 0x20 adds the
  // string. 0x80 ends the line with \r\n, replacing a line feed already there. A null function
  // leaves out the colon as well.
  struct Case {
    const char* function;
    const char* message;
    const char* text;
    std::uint32_t flags;
    std::int32_t number;
    const char* string;
    const char* ending;
  } cases[] = {
      {"Cls::Fn", "enter", nullptr, 0x01, 0, nullptr, ">[src:Cls::Fn] enter\n"},
      {"Cls::Fn", "state", "now", 0x04 | 0x40 | 0x10, 1, nullptr, "=[src:Cls::Fn] state now true\n"},
      {nullptr, "leave", nullptr, 0x02 | 0x08, 255, nullptr, "<[src] leave 0xFF\n"},
      {"Fn", "count", nullptr, 0x80 | 0x10, -3, nullptr, "<[src:Fn] count -3\r\n"},
      {"Fn", "line\n", nullptr, 0x80, 0, nullptr, "<[src:Fn] line\r\n"},
      // A log line keeps its last character when it is not a line feed.
      {"Fn", "named", nullptr, 0x80 | 0x20, 0, "value", "<[src:Fn] named value\r\n"},
  };
  for (const Case& c : cases) {
    sink.lines.clear();
    log.formatLine(source, 3, c.function, c.message, c.text, c.flags, c.number, c.string);
    ASSERT_EQ(sink.lines.size(), 1u) << c.message;
    const std::string& line = sink.lines[0];
    EXPECT_EQ(line.front(), '[');
    EXPECT_EQ(line.substr(line.size() - std::string(c.ending).size()), c.ending) << line;
  }
  sink.lines.clear();
  // 0x10 only adds a number. Without one of the flags that choose a kind of line, nothing is
  // written.
  log.formatLine(source, 3, "Fn", "nothing", nullptr, 0x10, 1, nullptr);
  EXPECT_TRUE(sink.lines.empty());
}

TEST(TraceLog, SourcesKeepOnlyLevelsInRangeAndAreFoundByName) {
  cTraceLog log("levels");
  cTlDataSource* source = NewSource(log, "alpha", 2);
  // Rejected levels leave the old one in place. The highest accepted are 4 for logging and 3 for
  // tracing.
  EXPECT_FALSE(source->setLogLevel(7));
  EXPECT_EQ(source->logLevel(), 2);
  EXPECT_FALSE(source->setTraceLevel(4));
  EXPECT_TRUE(log.setSourceLogLevel("alpha", 4));
  EXPECT_FALSE(log.setSourceLogLevel("missing", 1));
  EXPECT_FALSE(log.setAllLogLevels(5));
  EXPECT_TRUE(log.setAllTraceLevels(3));
  EXPECT_EQ(source->traceLevel(), 3);
  // Renaming through the source must also update the owner's lookup, so the old name stops
  // working.
  source->setSourceName("beta");
  EXPECT_EQ(log.findSource("beta"), source);
  EXPECT_EQ(log.findSource("alpha"), nullptr);
  EXPECT_FALSE(log.addSource(nullptr, false));
  // Unowned sources write nothing.
  cTlDataSource loose("loose");
  // Level and switch are both set, so only the missing owner can make isLogEnabled false.
  loose.setLogLevel(4);
  loose.enableLogging(true);
  EXPECT_FALSE(loose.isLogEnabled(1));
}

// A source that counts its destruction.
class CountedSource : public cTlDataSource {
 public:
  // Holds a reference to the counter, so the counter must outlive the log that destroys the
  // source.
  CountedSource(const char* name, int& destroyed) : cTlDataSource(name), destroyed_(destroyed) {}
  ~CountedSource() override { ++destroyed_; }

 private:
  int& destroyed_;
};

// Every source registered with a log is destroyed with it, once: one whose name a later
// source took, one renamed onto a name another holds, and the one holding it.
TEST(TraceLog, EverySourceGoesWithItsLogOnce) {
  int destroyed = 0;
  {
    cTraceLog log("owner");
    EXPECT_TRUE(log.addSource(new CountedSource("same", destroyed), false));
    auto* second = new CountedSource("same", destroyed);
    EXPECT_TRUE(log.addSource(second, false));
    EXPECT_EQ(log.findSource("same"), second);
    auto* renamed = new CountedSource("other", destroyed);
    EXPECT_TRUE(log.addSource(renamed, false));
    // Three sources now share one name, while a map by name holds a single entry for it.
    // Destroying only what the map reaches would miss the others.
    renamed->setSourceName("same");
  }
  // Checked after the block, where the log is gone: fewer than 3 would be a leak, more a double
  // delete.
  EXPECT_EQ(destroyed, 3);
}

TEST(Diagnostics, WarningsAndErrorsReachTheDebuggerOutputDiagnosticsOnlyWhenAsked) {
  platform::StartDebugOutputCapture();
  ublError("e %d\n", 1);
  ublWarning("w %d\n", 2);
  ublDiag("d %d\n", 3);
  // The default log starts at level 2, which drops "d 3"; level 3 lets "d 4" through. The level is
  // put back afterwards because that log lives as long as the process and later tests share it.
  ubl::SetLogLevel(3);
  ublDiag("d %d\n", 4);
  ubl::SetLogLevel(2);
  WX_ASSERT("Cls::Fn", 1 == 2);
  const std::vector<std::string> lines = platform::StopDebugOutputCapture();
  // Four lines: the error, the warning, "d 4" and the failed assertion, which reports and lets the
  // test go on.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("[ubl] Error: e 1\r\n"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("[ubl] Warning: w 2\r\n"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("[ubl:ublDiag] d 4\r\n"), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find("Warning: Cls::Fn: WX_ASSERT failed: 1 == 2\r\n"), std::string::npos) << lines[3];
}

TEST(Timer, ElapsedInTheChosenUnit) {
  cTimer ms(2);
  ms.start();
  ms.stop();
  EXPECT_LT(ms.elapsed(), 1000u);
  // 9 is not a known unit, so elapsed gives 0 whatever time has passed.
  cTimer other(9);
  other.start();
  EXPECT_EQ(other.elapsed(), 0u);
}

}  // namespace
