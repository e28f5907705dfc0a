// The attribute helpers and their encodings, which every class of the library shares.
#include "xml/HwCommon.h"

#include <gtest/gtest.h>

#include <climits>

#include "xml/HwComError.h"
#include "xml/HwFactory.h"
#include "xml/HwScanSettings.h"
#include "xml/tests/HwXmlFixture.h"

namespace {

class HwCommonTest : public HwXmlFixture {
 protected:
  // The document element of a one-element document whose attribute v holds value.
  static HwNode Element(std::string_view value) {
    bool parsed = false;
    std::shared_ptr<hwxml::HwDocument> document = hwxml::LoadText("<e v=\"" + std::string(value) + "\"/>", parsed);
    EXPECT_TRUE(parsed) << value;
    return document->Wrap(document->Root());
  }
};

TEST_F(HwCommonTest, ValuesReadAsTheEncodingsSay) {
  const struct {
    const char* value;
    int flag;
    std::int32_t number;
  } cases[] = {
      {"true", 1, 0},
      {"TRUE", 1, 0},
      {"True", 1, 0},
      {"1", 0, 1},
      {"yes", 0, 0},
      {"", 0, 0},
      {"12abc", 0, 12},
      {"-3", 0, -3},
      {"  +7 ", 0, 7},
      {"- 3", 0, 0},
      {"2147483647", 0, INT_MAX},
      {"2147483648", 0, INT_MAX},
      {"99999999999", 0, INT_MAX},
      {"-2147483648", 0, INT_MIN},
      {"-99999999999999999999999", 0, INT_MIN},
  };
  for (const auto& c : cases) {
    const HwNode element = Element(c.value);
    EXPECT_EQ(CHwCommon::GetAtrributeBOOLValue(element, "v"), c.flag) << '"' << c.value << '"';
    EXPECT_EQ(CHwCommon::GetAtrributeINTValue(element, "v"), c.number) << '"' << c.value << '"';
    EXPECT_EQ(CHwCommon::GetAtrributeLONGValue(element, "v"), c.number) << '"' << c.value << '"';
    EXPECT_EQ(CHwCommon::GetAtrributeSTRINGValue(element, "v"), c.value);
  }
  // White space in the C library's sense; an attribute's own tabs and line feeds already
  // read as blanks.
  EXPECT_EQ(hwxml::DecodeNumber("\t\n\v\f\r 42"), 42);
}

TEST_F(HwCommonTest, ValuesWriteAsTheEncodingsSay) {
  const HwNode element = Element("x");
  const auto stored = [&] { return CHwCommon::GetAtrributeSTRINGValue(element, "v"); };
  CHwCommon::SetAtrributeBOOLValue(element, "v", 5);
  EXPECT_EQ(stored(), "true");
  CHwCommon::SetAtrributeBOOLValue(element, "v", 0);
  EXPECT_EQ(stored(), "false");
  CHwCommon::SetAtrributeINTValue(element, "v", -12);
  EXPECT_EQ(stored(), "-12");
  CHwCommon::SetAtrributeLONGValue(element, "v", INT_MIN);
  EXPECT_EQ(stored(), "-2147483648");
  CHwCommon::SetAtrributeSTRINGValue(element, "v", std::string_view("cut\0here", 8));
  EXPECT_EQ(stored(), "cut");
}

// Names are exact; a missing one is never created, and a view without an element or on a
// node without attributes has none to give.
TEST_F(HwCommonTest, MissingAttributesRaiseAndCreateNothing) {
  const HwNode element = Element("x");
  EXPECT_EQ(Raised([&] { CHwCommon::GetAtrributeBOOLValue(element, "V"); }), E_POINTER);
  EXPECT_EQ(Raised([&] { CHwCommon::SetAtrributeSTRINGValue(element, "w", "y"); }), E_POINTER);
  EXPECT_EQ(Raised([&] { CHwCommon::GetAtrributeSTRINGValue(HwNode{}, "v"); }), E_POINTER);
  bool parsed = false;
  std::shared_ptr<hwxml::HwDocument> document = hwxml::LoadText("<e>text</e>", parsed);
  const HwNode text = document->Wrap(document->Root().first_child());
  EXPECT_EQ(Raised([&] { CHwCommon::GetAtrributeINTValue(text, "v"); }), E_POINTER);
  EXPECT_EQ(document->Text(), "<?xml version=\"1.0\" encoding=\"utf-8\"?><e>text</e>");
}

TEST_F(HwCommonTest, AMissingAttributeLeavesTheSavedFileByteIdentical) {
  std::string config = Shipped("HwScanConfig.xml");
  const std::string heuristic = "heuristic=\"true\" ";
  config.erase(config.find(heuristic), heuristic.size());  // from the custom scan only
  WriteProgramFile("HwScanConfig.xml", config);
  CHwScanSettingsFactory factory;
  ASSERT_EQ(factory.Initailize(), 1);
  factory.Save();
  const std::string saved = ReadProgramFile("HwScanConfig.xml");
  std::unique_ptr<CHwScanSettings> custom = factory.GetScanConfig(0);
  ASSERT_NE(custom, nullptr);
  EXPECT_EQ(Raised([&] { custom->HeuristicEnabled(); }), E_POINTER);
  EXPECT_EQ(Raised([&] { custom->SetHeuristicEnabled(1); }), E_POINTER);
  EXPECT_EQ(factory.GetScanConfig(2)->HeuristicEnabled(), 1);  // the others still have it
  factory.Save();
  EXPECT_EQ(ReadProgramFile("HwScanConfig.xml"), saved);
}

// A view holds its own share of the document: it outlives the view it was copied from,
// its factory, and the factory's next document.
TEST_F(HwCommonTest, ViewsOutliveTheirFactoryAndEachOther) {
  WriteProgramFile("HwScanConfig.xml", Shipped("HwScanConfig.xml"));
  std::unique_ptr<CHwScanSettings> quick;
  std::unique_ptr<CHwScanSchedule> schedule;
  std::unique_ptr<CHwScanSchedule> later;
  {
    CHwScanSettingsFactory factory;
    ASSERT_EQ(factory.Initailize(), 1);
    quick = factory.GetScanConfig(1);
    schedule = factory.GetScanSchedule();
    ASSERT_EQ(factory.Initailize(), 1);  // a new document; the views keep the old one
    later = factory.GetScanSchedule();
    factory.Close();
  }
  ASSERT_NE(quick, nullptr);
  ASSERT_NE(schedule, nullptr);
  ASSERT_NE(later, nullptr);
  CHwScanSettings copy(*quick);
  quick.reset();
  copy.SetPriority(3);
  EXPECT_EQ(copy.Priority(), 3);
  schedule->SetScheduleScanName("Edited");
  *later = *schedule;
  schedule.reset();
  EXPECT_EQ(later->ScheduleScanName(), "Edited");
}

}  // namespace
