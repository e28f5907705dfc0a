// Threats read from the document's text as a stream: what the stream takes it reads as
// the tree reader does, and what it declines goes to the tree whole.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "engine/common/CommonTrace.h"
#include "engine/common/tests/EngineLogReset.h"
#include "engine/results/PlainXml.h"
#include "engine/results/StreamedThreats.h"
#include "engine/results/tests/ResultsContext.h"
#include "engine/threat/ArchiveFileTrace.h"
#include "engine/threat/FolderTrace.h"
#include "platform/clock.h"
#include "platform/errors.h"

namespace {

BOOL Quiet(const WCHAR*, int, const WCHAR*) { return TRUE; }

class StreamedThreatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetFixedClock(1205485507000);
    ResultsContext::ResetProcessWide();
    ResetEngineLog();
    CommonTrace::GetInstance().SetLoggerCallback(&Quiet, "QDTE");
  }
  void TearDown() override {
    ResultsContext::ResetProcessWide();
    ResetEngineLog();
    platform::SetFixedClock(std::nullopt);
  }
};

// What a read leaves: whether it succeeded, its last error, and the state written again.
struct Outcome {
  bool read = false;
  DWORD error = 0;
  std::string written;
};

Outcome Read(const std::string& text) {
  ResultsContext::ResetProcessWide();
  ResultsContext context;
  platform::SetLastError(0);
  Outcome outcome;
  outcome.read = context.results.ToXML(text.c_str());
  outcome.error = platform::GetLastError();
  context.results.Cleanup();
  const char* written = context.results.ToXML();
  outcome.written = written != nullptr ? written : "<null>";
  return outcome;
}

// The same document as the tree alone reads it: a comment, which the stream declines and
// the tree skips, among the root's children before the threats element.
std::string ForTheTree(const std::string& text) {
  results_read::StreamedThreats threats;
  if (!results_read::ReadStreamedThreats(text, threats)) return {};
  const auto content = static_cast<std::size_t>(threats.content.data() - text.data());
  std::string tree = text;
  tree.insert(text.rfind('<', content - 1), "<!---->");
  return tree;
}

std::string Document(const std::string& threats) {
  return "<?xml version=\"1.0\"?>\n<QdfwDuviroDigineResults version=\"\"><summary scanGUID=\"g\"/>"
         "<threats>" +
         threats + "</threats><scannerOptions scanCookies=\"true\"/></QdfwDuviroDigineResults>\n";
}

const std::string kPath = "<trace type=\"5\"><attr n=\"path\" v=\"C:\\One\"/></trace>";

TEST_F(StreamedThreatsTest, StreamReadsAsTheTreeDoes) {
  struct Case {
    const char* name;
    std::string threats;
    bool read;
  };
  const Case cases[] = {
      {"plain", "<threat id=\"7\" name=\"T\" actionRequested=\"3\"><traces>" + kPath + "</traces></threat>", true},
      {"references decoded",
       "<threat id='7' name=\"a&amp;b &lt;&gt; &quot;q&quot; &apos;\"><traces><trace type=\"5\">"
       "<attr n=\"path\" v=\"C:\\&#x4E2D;&#20013;&#x1F600;\"/></trace></traces></threat>",
       true},
      {"references in names and values of every attr",
       "<threat id=\"7\"><traces><trace type=\"18\"><attr n=\"arc&#84;ype\" v=\"&#51;\"/>"
       "<attr n=\"arcPath\" v=\"C:\\&lt;a&gt;.zip\"/><attr n=\"hidden\"/><attr n=\"arcMember\" v=\"m&amp;.exe\"/>"
       "<attr n=\"md5\" v=\"&#x41;BC\"/></trace></traces></threat>",
       true},
      {"attr children in forms the writer does not print",
       "<threat id=\"7\"><traces><trace type=\"1\"><attr v=\"C:\\c.txt\" n=\"path\"/><attr n='hidden' v='true'/>"
       "<attr  n=\"md5\" v=\"AB\" /><attr n=\"crc8\" v=\"0102030405060708\"></attr></trace></traces></threat>",
       true},
      {"blanks around =", "<threat  id = \"7\"\n name\t=\"T\" ><traces >" + kPath + "</traces ></threat >", true},
      {"last of a repeated threat attribute", "<threat id=\"7\" id=\"9\"><traces>" + kPath + "</traces></threat>",
       true},
      {"nothing of one threat's attributes in the next",
       "<threat id=\"7\" name=\"First one\" level=\"3\" actionRequested=\"2\" cleanerResult=\"1\"><traces>" + kPath +
           "</traces></threat><threat id=\"8\" name=\"x\" name=\"Second\"><traces>" + kPath +
           "</traces></threat><threat id=\"9\" level=\"4\"><traces>" + kPath + "</traces></threat>",
       true},
      {"last type, first n and v",
       "<threat id=\"7\"><traces><trace type=\"1\" type=\"5\"><attr n=\"path\" n=\"x\" v=\"C:\\A\" v=\"C:\\B\"/>"
       "</trace></traces></threat>",
       true},
      {"attr children only, nested ones skipped",
       "<threat id=\"7\"><traces><trace type=\"5\"><x><attr n=\"path\" v=\"C:\\Deep\"/></x>"
       "<attr n=\"path\" v=\"C:\\Near\"/>text<ATTR n=\"hidden\" v=\"true\"/></trace></traces></threat>",
       true},
      {"text children decoded, wherever they nest",
       "<threat id=\"7\"><desc>a &amp; <b>b</b>\n\tc</desc><CUSTOMDATA/><traces>" + kPath +
           "</traces><threatAdviceDetails>later</threatAdviceDetails></threat>",
       true},
      {"names of elements in any case",
       "<threat id=\"7\"><TRACES><Trace type=\"5\"><attr n=\"path\" v=\"C:\\C\"/>"
       "</Trace></TRACES></threat>",
       true},
      {"start tags of traces in the writer's form and near it",
       "<threat id=\"7\"><traces><trace type=\"5\" dispValue=\"C:\\A &amp; B\"><attr n=\"path\" v=\"C:\\A &amp; B\"/>"
       "</trace><trace type=\"&#49;\" dispValue=\"C:\\c\"><attr n=\"path\" v=\"C:\\c\"/></trace>"
       "<trace type=\"5\" dispValue=\"C:\\D\" ><attr n=\"path\" v=\"C:\\D\"/></trace>"
       "<trace type=\"5\" dispValue=\"C:\\E\" type=\"1\"><attr n=\"path\" v=\"C:\\E\"/></trace></traces></threat>",
       true},
      {"other elements skipped", "<threat id=\"7\"><other><traces>" + kPath + "</traces></other></threat>", true},
      {"bulk threats apart",
       "<threat id=\"4150696\"><traces>" + kPath + "</traces></threat><threat id=\"4150696\"><traces>" + kPath +
           "</traces><traces>" + kPath + "</traces></threat>",
       true},
      {"text between threats", "<threat id=\"7\"><traces>" + kPath + "</traces></threat> ", false},
      {"threat without id", "<threat name=\"T\"><traces>" + kPath + "</traces></threat>", false},
      {"trace without type", "<threat id=\"7\"><traces><trace><attr n=\"path\" v=\"C:\\A\"/></trace></traces></threat>",
       false},
      {"buffer kind", "<threat id=\"7\"><traces><trace type=\"16\"/></traces></threat>", false},
      {"trace without its path",
       "<threat id=\"7\"><traces>" + kPath + "<trace type=\"5\"><attr n=\"path\"/></trace></traces></threat>", false},
  };
  for (const Case& c : cases) {
    const std::string text = Document(c.threats);
    const std::string tree = ForTheTree(text);
    ASSERT_FALSE(tree.empty()) << c.name << ": not taken as a stream";
    const Outcome streamed = Read(text);
    const Outcome whole = Read(tree);
    EXPECT_EQ(streamed.read, c.read) << c.name;
    EXPECT_EQ(streamed.read, whole.read) << c.name;
    EXPECT_EQ(streamed.error, whole.error) << c.name;
    EXPECT_EQ(streamed.written, whole.written) << c.name;
  }
}

TEST_F(StreamedThreatsTest, WhatTheWriterPrintsIsReadAsAStream) {
  ResultsContext context;
  ThreatTraces source;
  ThreatData& data = source.GetThreatData();
  data.threatId = 1001;
  data.name = "Trojan \"quoted\" <&>";
  data.description = "Line one\nline two & three";
  FolderTrace folder;
  folder.key = "C:\\Program Files\\A & B\\<x>";
  ArchiveFileTrace archive;
  archive.arcPath = "C:\\pack 'one'.zip";
  archive.arcMember = "dir\\caf\xC3\xA9.exe";
  archive.arcType = 3;
  ASSERT_TRUE(context.threats.AddThreatTrace2(&source, &folder, true));
  ASSERT_TRUE(context.threats.AddThreatTrace2(&source, &archive, false));
  const char* written = context.results.ToXML();
  ASSERT_NE(written, nullptr);
  const std::string text(written);
  const std::string tree = ForTheTree(text);
  ASSERT_FALSE(tree.empty()) << text;
  const Outcome streamed = Read(text);
  EXPECT_TRUE(streamed.read);
  EXPECT_EQ(streamed.written, text);
  EXPECT_EQ(streamed.written, Read(tree).written);
}

TEST_F(StreamedThreatsTest, OtherFormsGoToTheTree) {
  const std::string trace = "<threat id=\"7\"><traces>" + kPath + "</traces></threat>";
  const std::string root = "<QdfwDuviroDigineResults>";
  const std::string end = "</QdfwDuviroDigineResults>";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"comment", root + "<threats><!-- c -->" + trace + "</threats>" + end},
      {"cdata", root + "<threats>" + trace + "<x><![CDATA[a]]></x></threats>" + end},
      {"instruction", root + "<threats><?pi x?>" + trace + "</threats>" + end},
      {"doctype", "<!DOCTYPE x>" + root + "<threats>" + trace + "</threats>" + end},
      {"byte order mark", "\xEF\xBB\xBF" + root + "<threats>" + trace + "</threats>" + end},
      {"named reference", root + "<threats><threat id=\"7\" name=\"&nbsp;\"/>" + trace + "</threats>" + end},
      {"NUL reference", root + "<threats><threat id=\"7\" name=\"&#0;\"/>" + trace + "</threats>" + end},
      {"control reference", root + "<threats><threat id=\"7\" name=\"a&#10;b\"/>" + trace + "</threats>" + end},
      {"surrogate reference", root + "<threats><threat id=\"7\" name=\"&#xD800;\"/>" + trace + "</threats>" + end},
      {"unterminated reference", root + "<threats><threat id=\"7\" name=\"&amp\"/>" + trace + "</threats>" + end},
      {"raw line feed in a value", root + "<threats><threat id=\"7\" name=\"a\nb\"/>" + trace + "</threats>" + end},
      {"carriage return in text", root + "<threats>" + trace + "<x>a\r\nb</x></threats>" + end},
      {"name outside ASCII", root + "<threats><caf\xC3\xA9/>" + trace + "</threats>" + end},
      {"no blank between attributes", root + "<threats><threat id=\"7\"name=\"x\"/>" + trace + "</threats>" + end},
      {"less-than in a trace's display value",
       root + "<threats><threat id=\"7\"><traces><trace type=\"5\" dispValue=\"a<b\">" + kPath +
           "</trace></traces></threat></threats>" + end},
      {"trace start tag cut short", root + "<threats><threat id=\"7\"><traces><trace type=\"5\" dispValue=\"a\""},
      {"mismatched end tag", root + "<threats>" + trace + "<a></b></threats>" + end},
      {"end tag longer than the open name", root + "<threats>" + trace + "<a></ab></threats>" + end},
      {"end tag shorter than the open name", root + "<threats>" + trace + "<ab></a></threats>" + end},
      {"end tag cut short", root + "<threats>" + trace + "<a></a"},
      {"unclosed root", root + "<threats>" + trace + "</threats>"},
      {"two threats elements", root + "<threats>" + trace + "</threats><THREATS>" + trace + "</THREATS>" + end},
      {"empty threats", root + "<threats></threats>" + end},
      {"another root", "<Results><threats>" + trace + "</threats></Results>"},
      {"something after the root", root + "<threats>" + trace + "</threats>" + end + "<!-- x -->"},
  };
  for (const auto& c : cases) {
    results_read::StreamedThreats threats;
    EXPECT_FALSE(results_read::ReadStreamedThreats(c.text, threats)) << c.name;
  }
  std::string deep = root + "<threats>" + trace;
  for (int i = 0; i < 300; ++i) deep += "<d>";
  for (int i = 0; i < 300; ++i) deep += "</d>";
  deep += "</threats>" + end;
  results_read::StreamedThreats threats;
  EXPECT_FALSE(results_read::ReadStreamedThreats(deep, threats));
}

TEST_F(StreamedThreatsTest, TheStreamedElementIsFoundAmongSelfClosedOnes) {
  const std::string trace = "<threat id=\"7\"><traces>" + kPath + "</traces></threat>";
  const std::string text = "<QdfwDuviroDigineResults><threats/><Threats/><threats>" + trace +
                           "</threats><threats/></QdfwDuviroDigineResults>";
  results_read::StreamedThreats threats;
  ASSERT_TRUE(results_read::ReadStreamedThreats(text, threats));
  EXPECT_EQ(threats.ordinal, 2u);
  EXPECT_EQ(threats.content, trace);
  const Outcome streamed = Read(text);
  EXPECT_TRUE(streamed.read);
  EXPECT_EQ(streamed.written, Read(ForTheTree(text)).written);
}

// A document read into a collection that already holds threats adds to them, bulk
// entries after the ones held, as the tree reader does.
TEST_F(StreamedThreatsTest, ADocumentAddsToTheThreatsHeld) {
  const std::string bulk = "<threat id=\"4150696\"><traces>" + kPath + "</traces></threat>";
  const std::string first = Document("<threat id=\"7\"><traces>" + kPath + "</traces></threat>" + bulk);
  const std::string second =
      Document("<threat id=\"7\"><traces><trace type=\"5\"><attr n=\"path\" v=\"C:\\Two\"/></trace></traces></threat>" +
               bulk);
  auto readAfterFirst = [&first](const std::string& text) {
    ResultsContext::ResetProcessWide();
    ResultsContext context;
    EXPECT_TRUE(context.results.ToXML(first.c_str()));
    Outcome outcome;
    outcome.read = context.results.ToXML(text.c_str());
    context.results.Cleanup();
    const char* written = context.results.ToXML();
    outcome.written = written != nullptr ? written : "<null>";
    return outcome;
  };
  const Outcome both = readAfterFirst(second);
  EXPECT_TRUE(both.read);
  EXPECT_EQ(both.written, readAfterFirst(ForTheTree(second)).written);
  EXPECT_NE(both.written.find("C:\\Two"), std::string::npos);
  std::size_t bulkEntries = 0;
  for (std::size_t at = both.written.find("id=\"4150696\""); at != std::string::npos;
       at = both.written.find("id=\"4150696\"", at + 1)) {
    ++bulkEntries;
  }
  EXPECT_EQ(bulkEntries, 2u);
}

}  // namespace
