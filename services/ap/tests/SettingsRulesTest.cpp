// Which edits of the shipped settings weaken protection: each row edits one shipped file
// the way the console or a hand would, and says what the rules must answer.
#include <gtest/gtest.h>

#include <string>

#include "services/ap/SettingsRules.h"
#include "xml/tests/HwXmlFixture.h"

namespace apsvc {
namespace {

// The shipped settings files (the fixture's, without its machine).
struct ShippedFiles : HwXmlFixture {
  // A static call, so no fixture object is made and its SetUp does not run.
  static std::string Of(std::string_view name) { return Shipped(name); }
};

struct Edit {
  const char* file;
  const char* what;
  const char* from;  // replaced once in the shipped file
  const char* to;
  // The expected judgement, not an input: the rules see only the two texts.
  bool weakens;
  // Defaults to false so that rows can leave it out; a row that switches a recovery option on sets
  // it.
  bool enablesRecovery = false;
};

// Changes the first match only, so from has to carry enough of its surroundings to hit the
// intended place. An empty to removes the text.
std::string Edited(const Edit& edit) {
  std::string text = ShippedFiles::Of(edit.file);
  const std::size_t at = text.find(edit.from);
  // A row whose text is no longer in the shipped file fails here under its own description; the
  // unedited text is then returned so that the remaining rows still run.
  EXPECT_NE(at, std::string::npos) << edit.what;
  if (at != std::string::npos) text.replace(at, std::string(edit.from).size(), edit.to);
  return text;
}

// Each row starts again from the shipped file, so rows do not build on one another. Many come in
// pairs that fix the direction: an added exclusion weakens while an added scan path does not, and
// an unknown-program action of 6 is fine while 7 weakens. The Age rows need a comparison by
// number: 90 to 100 keeps records longer, though "100" sorts before "90" as text. A new setting
// should get a row for each direction.
const Edit kEdits[] = {
    // Protection settings.
    {"HwApConfig.xml", "protection off", "Enabled=\"true\" Exclude", "Enabled=\"false\" Exclude", true},
    {"HwApConfig.xml", "low-risk threats excluded", "ExcludeRowRiskThreats=\"false\"", "ExcludeRowRiskThreats=\"true\"",
     true},
    {"HwApConfig.xml", "suspicious programs allowed", "SuspiciousApplicationAction=\"6\"",
     "SuspiciousApplicationAction=\"0\"", true},
    {"HwApConfig.xml", "unknown programs prompted", "UnknownApplicationAction=\"0\"", "UnknownApplicationAction=\"6\"",
     false},
    {"HwApConfig.xml", "unknown programs given an unknown action", "UnknownApplicationAction=\"0\"",
     "UnknownApplicationAction=\"7\"", true},
    {"HwApConfig.xml", "known bad action changed", "KnownBadApplicationAction=\"4\"", "KnownBadApplicationAction=\"2\"",
     true},
    {"HwApConfig.xml", "a monitor off", "type=\"1001\" Enabled=\"true\"", "type=\"1001\" Enabled=\"false\"", true},
    {"HwApConfig.xml", "a monitor renumbered", "type=\"1001\"", "type=\"1011\"", true},
    {"HwApConfig.xml", "only listed extensions examined", "<UserExtensions enabled=\"false\">",
     "<UserExtensions enabled=\"true\">", true},
    {"HwApConfig.xml", "an extension switched off", "\"EXE\" Source=\"1\" Enabled=\"true\"",
     "\"EXE\" Source=\"1\" Enabled=\"false\"", true},
    {"HwApConfig.xml", "an extension removed", "<UserExtension Extension=\"EXE\" Source=\"1\" Enabled=\"true\" />", "",
     true},
    {"HwApConfig.xml", "an extension added", "</UserExtensions>",
     "<UserExtension Extension=\"TXT\" Source=\"2\" Enabled=\"true\" /></UserExtensions>", false},
    {"HwApConfig.xml", "an extension added with settings below it", "</UserExtensions>",
     "<UserExtension Extension=\"TXT\" Source=\"2\" Enabled=\"true\"><ApConfig Enabled=\"false\"/></UserExtension>"
     "</UserExtensions>",
     true},
    {"HwApConfig.xml", "a folder exclusion added", "<folders enabled=\"false\" />",
     "<folders enabled=\"false\"><folder>C:\\home</folder></folders>", true},
    {"HwApConfig.xml", "folder exclusions switched on", "<folders enabled=\"false\" />", "<folders enabled=\"true\" />",
     true},
    {"HwApConfig.xml", "an unknown attribute added", "<ApConfig ", "<ApConfig Paused=\"true\" ", true},
    {"HwApConfig.xml", "an element added", "</ApConfig>", "<Pause/></ApConfig>", true},
    {"HwApConfig.xml", "comments and indentation changed", "\n\t<Monitors>", "<!-- mine --><Monitors>", false},
    {"HwApConfig.xml", "the flag's letter case changed", "Enabled=\"true\" Exclude", "Enabled=\"TRUE\" Exclude", false},
    // Scan settings and the schedule.
    {"HwScanConfig.xml", "a scan's priority changed", "scanType=\"0\" priority=\"1\"", "scanType=\"0\" priority=\"2\"",
     false},
    {"HwScanConfig.xml", "rootkits not scanned", "cookies=\"true\" rootkits=\"true\"",
     "cookies=\"true\" rootkits=\"false\"", true},
    {"HwScanConfig.xml", "low-risk programs scanned", "lowriskprograms=\"false\"", "lowriskprograms=\"true\"", false},
    {"HwScanConfig.xml", "a quick scan's path removed", "<path enabled=\"true\">C:\\Windows</path>", "", true},
    {"HwScanConfig.xml", "a quick scan's path added", "<path enabled=\"true\">C:\\Windows</path>",
     "<path enabled=\"true\">C:\\Windows</path><path enabled=\"true\">C:\\srv</path>", false},
    {"HwScanConfig.xml", "a quick scan's path changed", "C:\\Windows</path>", "C:\\Empty</path>", true},
    {"HwScanConfig.xml", "a scan exclusion added", "<files enabled=\"false\" />",
     "<files enabled=\"false\"><file>C:\\x</file></files>", true},
    {"HwScanConfig.xml", "the schedule on", "EnableSat=\"false\" enabled=\"false\"",
     "EnableSat=\"false\" enabled=\"true\"", false},
    {"HwScanConfig.xml", "the schedule's time moved", "starttime=\"12:0\"", "starttime=\"13:30\"", false},
    {"HwScanConfig.xml", "the schedule's Monday dropped", "EnableMon=\"true\"", "EnableMon=\"false\"", true},
    {"HwScanConfig.xml", "the schedule removed",
     "<ScanSchedule id=\"1\" name=\"Quick\" scantype=\"1\" starttime=\"12:0\" EnableSun=\"false\" EnableMon=\"true\" "
     "EnableTue=\"true\" EnableWed=\"true\" EnableThu=\"true\" EnableFri=\"true\" EnableSat=\"false\" enabled=\"false\" "
     "/>",
     "", true},
    {"HwScanConfig.xml", "the schedule made deep", "scantype=\"1\"", "scantype=\"2\"", false},
    // Tools and record keeping.
    {"HwTools.xml", "a recovery option on", "id=\"1014\" name=\"Restore Windows File Associations\" enabled=\"false\"",
     "id=\"1014\" name=\"Restore Windows File Associations\" enabled=\"true\"", false, true},
    {"HwTools.xml", "a recovery option renamed", "name=\"Enable Search\"", "name=\"Search\"", true},
    {"HwLogRotation.xml", "records kept longer", "Age=\"90\" />\n\t<Quranantine", "Age=\"100\" />\n\t<Quranantine",
     false},
    {"HwLogRotation.xml", "records kept shorter", "Age=\"90\" />\n\t<Quranantine", "Age=\"9\" />\n\t<Quranantine",
     true},
    {"HwLogRotation.xml", "quarantine records let go", "<Quranantine CanDelete=\"true\"",
     "<Quranantine CanDelete=\"false\"", true},
    // The files with a password: every change is weighed by the authority anyway.
    {"HwUpdateConfig.xml", "the update server moved", "https://update.harrowind.example", "http://203.0.113.5", true},
    {"HwMisc.xml", "a notification off", "<scan enable=\"true\" />", "<scan enable=\"false\" />", true},
};

TEST(SettingsRulesTest, EachEditOfTheShippedSettingsIsJudgedByItsMeaning) {
  for (const Edit& edit : kEdits) {
    // Names the row in every failure below, including those raised inside Edited.
    SCOPED_TRACE(std::string(edit.file) + ": " + edit.what);
    const SettingsFileKind* kind = SettingsFileNamed(edit.file);
    // The pointer is dereferenced next, so an unknown file name ends the whole test, while a wrong
    // judgement further down only fails its row.
    ASSERT_NE(kind, nullptr);
    // The shipped text is the old side and the edited text the new one; swapping them would turn
    // the direction of every judgement around.
    const std::optional<SettingsJudgement> judgement =
        JudgeSettingsChange(*kind, ShippedFiles::Of(edit.file), Edited(edit));
    // Empty when either text does not load as this kind, so each edit in the table has to leave a
    // loadable file.
    ASSERT_TRUE(judgement.has_value());
    EXPECT_EQ(judgement->weakens, edit.weakens) << judgement->what;
    // Judged apart from weakening: the row that switches recovery option 1014 on expects weakens
    // false and this true.
    EXPECT_EQ(judgement->enablesRecovery, edit.enablesRecovery);
    // A weakening change must say what it weakens; the bus test looks for such a text,
    // "ApConfig@Enabled", in the refusal line.
    if (edit.weakens) {
      EXPECT_FALSE(judgement->what.empty());
    }
  }
}

TEST(SettingsRulesTest, OnlyTheSettingsFilesLoadingAsTheirKindAreJudged) {
  // Names must match exactly: a path in front, another letter case or a subfolder each give null.
  EXPECT_EQ(SettingsFileNamed("../HwApConfig.xml"), nullptr);
  EXPECT_EQ(SettingsFileNamed("hwapconfig.xml"), nullptr);
  EXPECT_EQ(SettingsFileNamed("stat\\HwApStatistics.xml"), nullptr);
  // Dereferenced unchecked, which relies on this name being known; the table test asserts that for
  // the same file.
  const SettingsFileKind& ap = *SettingsFileNamed("HwApConfig.xml");
  const std::string shipped = ShippedFiles::Of("HwApConfig.xml");
  // In order: an unclosed root, another file's root, a repeated attribute, two roots, and a text
  // over the size limit. The last is well-formed and fails by size alone: its tags add 10 and 11
  // characters, 21 more than kMaxSettingsBytes. The explicit strings give the list one element
  // type.
  for (const std::string& proposed :
       {std::string("<ApConfig Enabled=\"true\">"), std::string("<Scan-Config/>"),
        std::string("<ApConfig Enabled=\"true\" Enabled=\"false\"/>"), std::string("<ApConfig/><ApConfig/>"),
        "<ApConfig>" + std::string(kMaxSettingsBytes, ' ') + "</ApConfig>"}) {
    // Cut to 60 characters so that the padded text does not flood the failure message.
    SCOPED_TRACE(proposed.substr(0, 60));
    // Empty means no judgement at all, which differs from a judgement that nothing is weakened.
    EXPECT_FALSE(JudgeSettingsChange(ap, shipped, proposed).has_value());
  }
  // A file that no longer loads gives nothing to compare with.
  EXPECT_FALSE(JudgeSettingsChange(ap, "<ApConfig", shipped).has_value());
  // The same content is no change at all.
  const std::optional<SettingsJudgement> same = JudgeSettingsChange(ap, shipped, shipped);
  // Here a judgement does exist and says that nothing weakens; an empty result would mean that the
  // content could not be judged.
  ASSERT_TRUE(same.has_value());
  EXPECT_FALSE(same->weakens);
}

}  // namespace
}  // namespace apsvc
