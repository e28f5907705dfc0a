// What a scan's result says it did not open, read from its results document.
#include <gtest/gtest.h>

#include <string>

#include "console/scan/ScanLeftOut.h"

namespace hwconsole {
namespace {

std::string Document(const std::string& options, const std::string& errors) {
  return "<QdfwDuviroDigineResults><summary><scannerResults><numThreats found=\"0\"/><errors>" + errors +
         "</errors></scannerResults></summary><scannerOptions " + options + "/></QdfwDuviroDigineResults>";
}

TEST(ScanLeftOutTest, ArchivesLeftShutAndObjectsNotOpenedAreSaid) {
  const std::string archivesOff = "Archives were not opened: archive scanning was off for this scan.";
  const struct {
    const char* name;
    std::string document;
    QStringList lines;
  } cases[] = {
      // The engine writes its flags as "true" and "false".
      {"everything opened", Document("scanArchives=\"true\"", ""), {}},
      {"no options at all", Document("", ""), {}},
      {"archives off", Document("scanArchives=\"false\"", ""), {QString::fromLatin1(archivesOff)}},
      {"archives off, as a number", Document("scanArchives=\"0\"", ""), {QString::fromLatin1(archivesOff)}},
      {"archives on, as a number", Document("scanArchives=\"1\"", ""), {}},
      // Links and devices have nothing behind them; registry keys are no objects left shut.
      {"objects not opened, by reason",
       Document("scanArchives=\"true\"",
                "<error action=\"38\" item=\"C:\\a.zip|x\" code=\"0\"/><error action=\"1\" item=\"C:\\b\" code=\"5\"/>"
                "<error action=\"38\" item=\"C:\\c.zip\" code=\"0\"/><error action=\"42\" item=\"C:\\l\" code=\"2\"/>"
                "<error action=\"28\" item=\"HKLM\\x\" code=\"5\"/>"),
       {QStringLiteral("Not opened: 3 objects (2 damaged archive, 1 access denied).")}},
      // A damaged container's code is its format id: the reason names its kind.
      {"damaged containers by kind",
       Document("scanArchives=\"1\"", "<error action=\"38\" item=\"C:\\setup.exe\" code=\"11001\"/>"
                                      "<error action=\"38\" item=\"C:\\a.msg\" code=\"1634\"/>"
                                      "<error action=\"38\" item=\"C:\\m.eml\" code=\"1636\"/>"),
       {QStringLiteral("Not opened: 3 objects (1 damaged installer, 1 damaged document, 1 damaged message).")}},
      {"both",
       Document("scanArchives=\"false\"", "<error action=\"45\" item=\"C:\\big.tar\" code=\"0\"/>"),
       {QString::fromLatin1(archivesOff), QStringLiteral("Not opened: 1 object (1 archive size limit).")}},
      // Other codes in the system's words, never a bare number.
      {"other reasons in words",
       Document("scanArchives=\"true\"",
                "<error action=\"1\" item=\"C:\\p\" code=\"38\"/><error action=\"1\" item=\"C:\\q\" code=\"87\"/>"
                "<error action=\"1\" item=\"C:\\r\" code=\"99999\"/>"),
       {QStringLiteral("Not opened: 3 objects (1 reached the end of the file, 1 the parameter is incorrect, 1 could "
                       "not be read).")}},
      {"nothing reached",
       "<QdfwDuviroDigineResults><summary><scannerResults><numTracesScanned files=\"0\" processes=\"0\" total=\"0\"/>"
       "<errors/></scannerResults></summary><scannerOptions scanArchives=\"true\"/></QdfwDuviroDigineResults>",
       {QStringLiteral("Nothing was scanned: the scan reached no object to look at.")}},
      {"something reached",
       "<QdfwDuviroDigineResults><summary><scannerResults><numTracesScanned processes=\"11\" total=\"11\"/>"
       "<errors/></scannerResults></summary><scannerOptions scanArchives=\"true\"/></QdfwDuviroDigineResults>",
       {}},
      {"no results document", "<QdfwDuviroDigineResults><summary", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ScanLeftOutLines(QString::fromStdString(c.document)), c.lines);
  }
}

}  // namespace
}  // namespace hwconsole
