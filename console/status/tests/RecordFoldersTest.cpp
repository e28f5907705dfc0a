// Listing the record folders and reading their time stamps.
#include "console/status/RecordFolders.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "console/status/tests/StatusFixture.h"

namespace {

using RecordFoldersTest = StatusFixture;

TEST_F(RecordFoldersTest, ListsTimeStampedRecordsOldestFirst) {
  for (const char* name :
       {"20100307140509.xml", "20090101000000.XML", "20100307140508.xml", "temp.xml", "TEMP.xml", "notastamp.xml",
        "20101301000000.xml", "2010030714050.xml", "20100307140509x.xml", "20100307140510.txt"}) {
    WriteProgramFile(std::string("ManualScan\\") + name, "<x/>");
  }
  MakeHostFolder("C:\\Program\\ManualScan\\20100307140511.xml");
  const std::vector<hwstatus::RecordEntry> records = hwstatus::ListRecords(hwstatus::RecordKind::ManualScan);
  std::vector<std::string> names;
  for (const auto& record : records) names.push_back(record.fileName);
  EXPECT_EQ(names, (std::vector<std::string>{"20090101000000.XML", "20100307140508.xml", "20100307140509.xml"}));
  EXPECT_EQ(hwstatus::RecordFileName(records.back().stamp), "20100307140509.xml");
  EXPECT_TRUE(hwstatus::ListRecordDates(hwstatus::RecordKind::Event).empty());
}

TEST_F(RecordFoldersTest, TimeStampsAndToday) {
  const hwstatus::RecordTime utc = hwstatus::ParseUtcTime("2010-03-22T17:15:59");
  ASSERT_TRUE(utc);
  EXPECT_EQ(hwstatus::RecordFileName(*utc), "20100322171559.xml");
  EXPECT_FALSE(hwstatus::ParseUtcTime("2010-02-30T17:15:59"));
  EXPECT_FALSE(hwstatus::ParseRecordFileTime("20100230000000"));
  EXPECT_FALSE(hwstatus::ParseRecordFileTime("201003221715591"));

  const hwul::DateTime leap{2012, 2, 29, 23, 59, 59};
  EXPECT_EQ(hwstatus::RecordFileName(hwstatus::FromSeconds(hwstatus::SecondsOf(leap) + 1)), "20120301000000.xml");
  EXPECT_EQ(hwstatus::RecordFileName(hwstatus::FromSeconds(hwstatus::SecondsOf(leap) - 30LL * 86400)),
            "20120130235959.xml");

  platform::SetFixedClock(1268056800000);  // Monday 8 March 2010, 14:00 UTC
  EXPECT_EQ(hwstatus::GetTodayName(), "Mon");
  EXPECT_EQ(hwstatus::RecordFileName(hwstatus::LocalNow()), "20100308140000.xml");
  EXPECT_EQ(hwstatus::RecordFolder(hwstatus::RecordKind::Event), "C:\\Program\\Event");
}

}  // namespace
