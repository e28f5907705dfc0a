#include <gtest/gtest.h>

#include <string>

#include "QdsdkXml.h"

namespace {

TEST(QdsdkXmlTest, SetsEachThreatsRequestedActionAndKeepsTheRestOfTheDocument) {
  const std::string document =
      "<QdfwDuviroDigineResults><summary a=\"1\"> text </summary><threats>"
      "<threat id=\"1\" adviseType=\"5\" actionRequested=\"0\"/>"
      "<threat id=\"2\" adviseType=\"1\"/><threat id=\"3\"/></threats></QdfwDuviroDigineResults>";
  int status = -1;
  INVScanResults* results = GetNVScanResultsFactory()->Parse(document, status);
  ASSERT_NE(results, nullptr);
  EXPECT_EQ(status, kNVParseOk);
  INVThreatEnumerator* threats = results->Threats();
  threats->Reset();
  std::string values;
  int action = 3;
  while (INVScanThreat* threat = threats->Next()) {
    values += std::to_string(threat->ThreatValue()) + ",";
    threat->SetRequestedAction(action++);
  }
  EXPECT_EQ(values, "5,1,0,");
  EXPECT_EQ(threats->Next(), nullptr);
  threats->Reset();
  EXPECT_NE(threats->Next(), nullptr);
  EXPECT_EQ(results->Document(), "<QdfwDuviroDigineResults><summary a=\"1\"> text </summary><threats>"
                                 "<threat id=\"1\" adviseType=\"5\" actionRequested=\"3\"/>"
                                 "<threat id=\"2\" adviseType=\"1\" actionRequested=\"4\"/>"
                                 "<threat id=\"3\" actionRequested=\"5\"/></threats></QdfwDuviroDigineResults>");
  results->Release();
}

// The document's rule, shared by all its readers: below the root an element's name counts
// in any letter case.
TEST(QdsdkXmlTest, ThreatsAreFoundInAnyLetterCase) {
  int status = -1;
  INVScanResults* results = GetNVScanResultsFactory()->Parse(
      "<QdfwDuviroDigineResults><THREATS><Threat adviseType=\"2\"/><threat adviseType=\"4\"/></THREATS>"
      "</QdfwDuviroDigineResults>",
      status);
  ASSERT_NE(results, nullptr);
  std::string values;
  results->Threats()->Reset();
  while (INVScanThreat* threat = results->Threats()->Next()) values += std::to_string(threat->ThreatValue()) + ",";
  EXPECT_EQ(values, "2,4,");
  results->Release();
}

TEST(QdsdkXmlTest, RefusesWhatIsNotAResultsDocument) {
  const struct {
    const char* text;
    int status;
  } cases[] = {
      {"", kNVParseMalformed},
      {"<QdfwDuviroDigineResults><threats>", kNVParseMalformed},
      {"<a/><b/>", kNVParseMalformed},
      {"<Other><threats><threat/></threats></Other>", kNVParseNotResults},
      {"<QDFWDUVIRODIGINERESULTS><threats><threat/></threats></QDFWDUVIRODIGINERESULTS>", kNVParseNotResults},
  };
  for (const auto& c : cases) {
    int status = -1;
    EXPECT_EQ(GetNVScanResultsFactory()->Parse(c.text, status), nullptr) << c.text;
    EXPECT_EQ(status, c.status) << c.text;
  }
}

}  // namespace
