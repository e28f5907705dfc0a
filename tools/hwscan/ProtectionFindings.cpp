/*
 * Picks out of quarantine records the threats that real-time protection found in given files.
 * RecordIds gives the ids of a set of records; those of an earlier set serve as `before`, so
 * FindQuarantinedByProtection reports only what was added since. Both parse each record on its own
 * and pass over one that does not parse.
 */
#include "tools/hwscan/ProtectionFindings.h"

#include <pugixml.hpp>

namespace hwscan {

namespace {

// The record's source when real-time protection quarantined the file.
constexpr unsigned kRealTimeSource = 2;

// The encoding is fixed to UTF-8, so it is not guessed from the record's first bytes.
bool Parse(const std::string& record, pugi::xml_document& document) {
  return document.load_buffer(record.data(), record.size(), pugi::parse_default, pugi::encoding_utf8) &&
         document.document_element();
}

}  // namespace

std::set<std::string> RecordIds(const std::vector<std::string>& records) {
  std::set<std::string> ids;
  for (const std::string& record : records) {
    pugi::xml_document document;
    if (!Parse(record, document)) continue;
    const std::string id = document.document_element().attribute("quarantineId").value();
    if (!id.empty()) ids.insert(id);
  }
  return ids;
}

std::vector<ProtectionFinding> FindQuarantinedByProtection(const std::vector<std::string>& records,
                                                           const std::set<std::string>& before,
                                                           const std::vector<std::string>& items,
                                                           const std::function<std::string(std::string_view)>& hostOf) {
  std::vector<ProtectionFinding> found;
  std::set<std::string> named;
  for (const std::string& record : records) {
    pugi::xml_document document;
    if (!Parse(record, document)) continue;
    const pugi::xml_node root = document.document_element();
    const std::string id = root.attribute("quarantineId").value();
    // A record older than the scan tells of another file that once had the name.
    if (id.empty() || before.count(id) != 0 || root.attribute("Source").as_uint() != kRealTimeSource) continue;
    // One record may hold several traces, and each wanted file among them gets its own finding
    // with the same threat.
    for (const pugi::xpath_node& trace : root.select_nodes(".//traces/trace")) {
      const std::string host = hostOf(trace.node().attribute("dispValue").value());
      bool wanted = false;
      for (const std::string& item : items) wanted = wanted || item == host;
      // Items must equal the host path exactly. `named` lets a file through once: when two records
      // name it, the earlier in `records` gives the threat.
      if (!wanted || !named.insert(host).second) continue;
      found.push_back({root.attribute("name").value(), root.attribute("category").value(),
                       root.attribute("threatId").as_int(), host});
    }
  }
  return found;
}

}  // namespace hwscan
