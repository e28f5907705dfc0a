#include <gtest/gtest.h>

#include <optional>

#include "engine/results/ScanErrors.h"
#include "platform/clock.h"

namespace {

class ScanErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetFixedClock(1205485507000); }
  void TearDown() override { platform::SetFixedClock(std::nullopt); }
};

TEST_F(ScanErrorsTest, AddErrorMergesSameActionAndItemIgnoringCase) {
  ScanErrors errors;
  errors.AddError(1, "C:\\Temp\\Evil.exe", 5);
  errors.AddError(1, "c:\\temp\\EVIL.EXE", 32);
  errors.AddError(28, "c:\\temp\\evil.exe", 2);
  ASSERT_EQ(errors.Count(), 2u);

  // The first report is the one kept.
  const ScanError& first = errors.Errors()[0];
  EXPECT_EQ(first.GetAction(), 1);
  EXPECT_EQ(first.GetItem(), "C:\\Temp\\Evil.exe");
  EXPECT_EQ(first.GetCode(), 5);
  EXPECT_EQ(first.GetTime(), "2008-03-14T09:05:07");
  EXPECT_EQ(errors.Errors()[1].GetAction(), 28);
}

TEST_F(ScanErrorsTest, CaseFoldingIsAsciiOnly) {
  ScanErrors errors;
  errors.AddError(1, "C:\\\xC3\x89T\xC3\x89", 5);  // "ÉTÉ"
  errors.AddError(1, "C:\\\xC3\xA9t\xC3\xA9", 5);  // "été"
  EXPECT_EQ(errors.Count(), 2u);
}

TEST_F(ScanErrorsTest, AppendKeepsDuplicatesAndEveryField) {
  ScanErrors errors;
  ScanError error;
  error.SetAction(7);
  error.SetItem("C:\\Folder");
  error.SetCode(5);
  error.SetTime("1999-12-31T23:59:59");
  errors.Append(error);
  errors.Append(error);
  errors.AddError(7, "c:\\folder", 5);
  ASSERT_EQ(errors.Count(), 2u);
  EXPECT_EQ(errors.Errors()[1].GetTime(), "1999-12-31T23:59:59");

  errors.Clear();
  EXPECT_EQ(errors.Count(), 0u);
}

}  // namespace
