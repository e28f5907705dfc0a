// hwscanctl's listing of the quarantine records the service hands out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/hwscanctl/QuarantineList.h"

namespace hwscanctl {
namespace {

// The arguments go into the XML unescaped, so a caller can pass character references and whole
// elements, but must keep the text well-formed itself.
std::string Record(const std::string& id, const std::string& name, const std::string& objects) {
  return "<QdfwQuarantineRecordXML threatId=\"5000001\" name=\"" + name + "\" quarantineId=\"" + id +
         "\" dateTimeStampUTC=\"2026-12-14T15:00:00\" Source=\"0\"><desc>test</desc>" + objects +
         "</QdfwQuarantineRecordXML>";
}

std::string Host(std::string_view drivePath) {
  // C: is the host's root, as installed.
  if (drivePath.rfind("C:\\", 0) != 0) return std::string(drivePath);
  // Dropping two characters keeps the first backslash, which becomes the leading slash: "C:\tmp\a"
  // gives "/tmp/a".
  std::string host(drivePath.substr(2));
  for (char& c : host) c = c == '\\' ? '/' : c;
  return host;
}

// Knows one uid only; the others come back as numbers, so root shows as "0".
std::string Name(uid_t uid) { return uid == 1000 ? "hwmember" : std::to_string(uid); }

TEST(QuarantineListTest, EachRecordIsOneRowInHostPathsWithItsOwner) {
  const std::vector<std::string> records = {
      Record("{A}", "EICAR-Test-File",
             "<fixes><fix traceType=\"1\" dispValue=\"C:\\home\\hwmember\\eicar.com\"/></fixes>"
             "<traces><trace traceType=\"1\" dispValue=\"C:\\home\\hwmember\\eicar.com\" owner=\"1000\"/></traces>"),
      // Two owners: no one user's (the service shows it to root only).
      Record("{B}", "Worm",
             "<fixes><fix dispValue=\"C:\\srv\\a\"/><fix dispValue=\"C:\\srv\\b\"/><fix dispValue=\"HKLM\\k\"/></fixes>"
             "<traces><trace owner=\"1000\"/><trace owner=\"0\"/></traces>"),
      // Traces only, the owner root.
      Record("{C}", "Tool", "<traces><trace dispValue=\"C:\\etc\\x\" owner=\"0\"/></traces>"),
      "<QdfwDuviroDigineResults/>",  // no record: left out
      "not xml <",
  };
  // The 19 characters of a date set that column's width, so "DATE (UTC)", 10 long, is followed by
  // 19 - 10 + 2 = 11 blanks. {B} has three fixes: the first gives the path, the other two the
  // count, and its traces add nothing to it.
  EXPECT_EQ(QuarantineListing(records, Host, Name),
            "ID   DATE (UTC)           THREAT           OWNER     PATH\n"
            "{A}  2026-12-14T15:00:00  EICAR-Test-File  hwmember  /home/hwmember/eicar.com\n"
            "{B}  2026-12-14T15:00:00  Worm             -         /srv/a (and 2 more)\n"
            "{C}  2026-12-14T15:00:00  Tool             0         /etc/x\n");
}

TEST(QuarantineListTest, AnEmptyQuarantineIsTheHeaderAlone) {
  EXPECT_EQ(QuarantineListing({}, Host, Name), "ID  DATE (UTC)  THREAT  OWNER  PATH\n");
}

TEST(QuarantineListTest, ANameCannotBreakTheRowOrForgeAnother) {
  // The parser decodes &#10; to a real newline inside the attribute, which Cell must turn into
  // "?". The owner "x" is no number, so that column shows "-".
  const std::string record =
      Record("{D}", "x",
             "<fixes><fix dispValue=\"C:\\tmp\\a&#10;{E}  forged\"/></fixes><traces><trace owner=\"x\"/></traces>");
  const std::string listing = QuarantineListing({record}, Host, Name);
  // Everything after the header is compared, so a second line made by the name would fail here.
  EXPECT_EQ(listing.substr(listing.find('\n') + 1), "{D}  2026-12-14T15:00:00  x       -      /tmp/a?{E}  forged\n");
}

TEST(QuarantineListTest, ARowReadsTheRecordsFields) {
  // An empty fixes element and no traces leave the record without objects: it still reads as a
  // row, with no path and no owner.
  const auto row = ReadQuarantineRow(Record("{F}", "EICAR", "<fixes/>"));
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->id, "{F}");
  EXPECT_EQ(row->threat, "EICAR");
  EXPECT_EQ(row->date, "2026-12-14T15:00:00");
  EXPECT_EQ(row->path, "");
  EXPECT_FALSE(row->owner.has_value());
  // Well-formed XML under another root element is refused too, not just text that fails to parse.
  EXPECT_FALSE(ReadQuarantineRow("<other/>").has_value());
}

}  // namespace
}  // namespace hwscanctl
