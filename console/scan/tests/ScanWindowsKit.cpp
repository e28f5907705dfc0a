/*
 * Builds a results document by joining strings, from a fixed summary followed by one element per
 * threat. Texts go in unescaped, so names and paths must hold no XML markup characters.
 */
#include "console/scan/tests/ScanWindowsKit.h"

namespace hwconsole::testing {

// Only the threat count and the two stamps follow the arguments. The scanned and found counts are
// constants that tests rely on, such as 12 files and 5 archives shown as 17.
std::string ResultsText(const std::vector<FixtureThreat>& threats, const std::string& start, const std::string& end) {
  std::string text = "<QdfwDuviroDigineResults><summary scanDescription=\"\" threatDefinitionVersion=\"1024\">"
                     "<scannerResults><numThreats found=\"" +
                     std::to_string(threats.size()) +
                     "\"/>"
                     "<numTracesScanned processes=\"11\" files=\"12\" registry=\"13\" cookies=\"14\" archives=\"5\"/>"
                     "<numTracesFound procMemory=\"1\" files=\"2\" registry=\"3\" cookies=\"4\" archives=\"1\"/>"
                     "<dateTimeStampUTC start=\"" +
                     start + "\" end=\"" + end +
                     "\"/></scannerResults>"
                     "<cleanerResults><numThreats total=\"0\"/></cleanerResults></summary><threats>";
  for (const FixtureThreat& threat : threats) {
    text += "<threat id=\"" + std::to_string(threat.id) + "\" name=\"" + threat.name +
            "\" category=\"Virus\" level=\"" + std::to_string(threat.level) + "\" adviseType=\"" +
            std::to_string(threat.advice) + "\" actionRequested=\"-1\" cleanerResult=\"" +
            std::to_string(threat.cleanerResult) + "\"><desc>about " + threat.name +
            "</desc><threatAdviceDetails>advice for " + threat.name + "</threatAdviceDetails>";
    // A threat without traces gets no traces element at all, rather than an empty one.
    if (!threat.traces.empty()) {
      text += "<traces>";
      for (const auto& [type, path] : threat.traces)
        text += "<trace type=\"" + std::to_string(type) + "\" dispValue=\"" + path + "\"/>";
      text += "</traces>";
    }
    text += "</threat>";
  }
  // The root's closing tag ends the text, so a caller can insert further elements before it.
  return text + "</threats></QdfwDuviroDigineResults>";
}

}  // namespace hwconsole::testing
