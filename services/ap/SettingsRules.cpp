#include "services/ap/SettingsRules.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

#include "platform/text.h"
#include "platform/xml_dom.h"
#include "services/frame/Authority.h"
#include "xml/HwDocumentRoot.h"
#include "xml/HwXmlLimits.h"

namespace apsvc {

namespace {

// How a change of one attribute's value bears on protection.
enum class Sense {
  kAnyChange,  // any change weakens (what the rules cannot judge)
  kFree,       // no change weakens
  kOn,         // a flag: on is stronger
  kOff,        // a flag: off is stronger
  kHigher,     // a number: higher is stronger
  kRanked,     // one of the ranks, weakest first; any other value weakens
  kRecovery,   // a recovery option's switch: on needs its own authority
};

struct AttributeRule {
  std::string path;  // element names from the document element, '/' between
  const char* attribute;
  Sense sense;
  const char* ranks = "";  // kRanked: values, weakest first, ' ' between
};

// Elements whose children are a list of like items, judged as a set.
struct ListRule {
  std::string path;
  std::string item;
  bool addingWeakens;
  bool removingWeakens;
};

struct FileRules {
  const char* file;
  std::vector<AttributeRule> attributes;
  std::vector<ListRule> lists;
};

// Exclusions skip what would otherwise be examined: a group switched on or an item added
// weakens; an item removed strengthens.
void AddExclusionRules(FileRules& rules, const std::string& owner) {
  static const std::vector<std::string> groups = {"folders", "files", "extensions"};
  static const std::vector<std::string> items = {"folder", "file", "extension"};
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const std::string path = owner + "/exclusions/" + groups[i];
    rules.attributes.push_back({path, "enabled", Sense::kOff});
    rules.lists.push_back({path, items[i], true, false});
  }
}

const std::vector<FileRules>& AllRules() {
  static const std::vector<FileRules> all = [] {
    std::vector<FileRules> out;

    FileRules ap{"HwApConfig.xml", {}, {}};
    ap.attributes = {
        {"ApConfig", "Enabled", Sense::kOn},
        {"ApConfig", "ExcludeRowRiskThreats", Sense::kOff},
        // Quarantine or block: neither is plainly the weaker.
        {"ApConfig", "KnownBadApplicationAction", Sense::kAnyChange},
        {"ApConfig", "SuspiciousApplicationAction", Sense::kRanked, "0 6"},  // allow, prompt
        {"ApConfig", "UnknownApplicationAction", Sense::kRanked, "0 -1 6"},  // allow, per program, prompt
        {"ApConfig/Monitors/Monitor", "Enabled", Sense::kOn},
        // "enabled" narrows protection to the listed extensions; off examines every file.
        {"ApConfig/UserExtensions", "enabled", Sense::kOff},
        {"ApConfig/UserExtensions/UserExtension", "Enabled", Sense::kOn},
    };
    ap.lists = {{"ApConfig/UserExtensions", "UserExtension", false, true}};
    AddExclusionRules(ap, "ApConfig");
    out.push_back(std::move(ap));

    FileRules scan{"HwScanConfig.xml", {}, {}};
    scan.attributes = {{"Scan-Config/ScanSetting", "priority", Sense::kFree},
                       {"Scan-Config/ScanSetting/pathsToScan/path", "enabled", Sense::kOn},
                       {"Scan-Config/ScanSchedules/ScanSchedule", "enabled", Sense::kOn},
                       {"Scan-Config/ScanSchedules/ScanSchedule", "name", Sense::kFree},
                       {"Scan-Config/ScanSchedules/ScanSchedule", "starttime", Sense::kFree},
                       {"Scan-Config/ScanSchedules/ScanSchedule", "scantype", Sense::kRanked, "1 2"}};  // quick, deep
    for (const char* what : {"virus", "spyware", "adware", "dailer", "lowriskprograms", "smartdisinfection",
                             "heuristic", "acrhives", "systemmemory", "registry", "bootsectors", "cookies", "rootkits"})
      scan.attributes.push_back({"Scan-Config/ScanSetting", what, Sense::kOn});
    for (const char* day : {"EnableSun", "EnableMon", "EnableTue", "EnableWed", "EnableThu", "EnableFri", "EnableSat"})
      scan.attributes.push_back({"Scan-Config/ScanSchedules/ScanSchedule", day, Sense::kOn});
    scan.lists = {{"Scan-Config/ScanSetting/pathsToScan", "path", false, true},
                  {"Scan-Config/ScanSchedules", "ScanSchedule", false, true}};
    AddExclusionRules(scan, "Scan-Config/ScanSetting");
    out.push_back(std::move(scan));

    FileRules tools{"HwTools.xml", {}, {}};
    tools.attributes = {{"HwTools/HwRecovery/HwRecoveryOption", "enabled", Sense::kRecovery}};
    out.push_back(std::move(tools));

    // Records kept longer keep more evidence; "CanDelete" true keeps every record.
    FileRules rotation{"HwLogRotation.xml", {}, {}};
    rotation.attributes = {{"Rotation/AllLogs", "CanDelete", Sense::kOn},
                           {"Rotation/AllLogs", "Age", Sense::kHigher},
                           {"Rotation/Quranantine", "CanDelete", Sense::kOn},
                           {"Rotation/Quranantine", "Age", Sense::kHigher}};
    out.push_back(std::move(rotation));
    return out;
  }();
  return all;
}

constexpr SettingsFileKind kKinds[] = {
    {"HwApConfig.xml", "ApConfig", false, svcframe::kActionChangeProtection},
    {"HwScanConfig.xml", "Scan-Config", false, svcframe::kActionChangeSettings},
    {"HwTools.xml", "HwTools", false, svcframe::kActionChangeSettings},
    {"HwLogRotation.xml", "Rotation", false, svcframe::kActionChangeSettings},
    {"HwUpdateConfig.xml", "UpdateConfig", true, svcframe::kActionChangeSettings},
    {"HwMisc.xml", "HwMisc", true, svcframe::kActionChangeSettings},
};

const FileRules* RulesOf(const SettingsFileKind& kind) {
  for (const FileRules& rules : AllRules())
    if (std::string_view(rules.file) == kind.name) return &rules;
  return nullptr;
}

// As the readers read them: flags are "true" in any case, numbers as atoi reads them.
bool Flag(const std::string& value) { return platform::EqualsNoCase(value, "true"); }
long long Number(const std::string& value) {
  const long long n = std::strtoll(value.c_str(), nullptr, 10);
  return std::clamp<long long>(n, INT_MIN, INT_MAX);
}
std::optional<std::size_t> Rank(const char* ranks, const std::string& value) {
  std::size_t index = 0;
  for (std::string_view rest = ranks; !rest.empty(); ++index) {
    const std::size_t space = rest.find(' ');
    if (rest.substr(0, space) == value) return index;
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  }
  return std::nullopt;
}

std::vector<XmlNode> ChildElements(XmlNode node) {
  std::vector<XmlNode> out;
  for (XmlNode child = node.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element) out.push_back(child);
  return out;
}

// The element's own text (its text and CDATA children); comments and instructions are
// nothing to the readers.
std::string OwnText(XmlNode node) {
  std::string text;
  for (XmlNode child = node.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
  return text;
}

std::map<std::string, std::string> Attributes(XmlNode node) {
  std::map<std::string, std::string> out;
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) out[a.name()] = a.value();
  return out;
}

// One form of an element and all below it, for comparing list items as a set.
std::string Canonical(XmlNode node) {
  std::string out = std::string("<") + node.name();
  for (const auto& [name, value] : Attributes(node))
    out += " " + name + "=" + std::to_string(value.size()) + ":" + value;
  const std::string text = OwnText(node);
  out += ">" + std::to_string(text.size()) + ":" + text;
  for (XmlNode child : ChildElements(node)) out += Canonical(child);
  return out + "</>";
}

class Comparison {
 public:
  explicit Comparison(const FileRules* rules) : rules_(rules) {}

  void Element(XmlNode before, XmlNode after, const std::string& path) {
    CompareAttributes(before, after, path);
    if (OwnText(before) != OwnText(after)) Weakens(path + "#text");
    const std::vector<XmlNode> was = ChildElements(before), is = ChildElements(after);
    const bool sameShape = was.size() == is.size() &&
                           std::equal(was.begin(), was.end(), is.begin(),
                                      [](XmlNode a, XmlNode b) { return std::string_view(a.name()) == b.name(); });
    if (sameShape) {
      for (std::size_t i = 0; i < was.size(); ++i) Element(was[i], is[i], path + "/" + was[i].name());
      return;
    }
    const ListRule* list = ListAt(path);
    if (list == nullptr) return Weakens(path + "/*");
    ListItems(*list, was, is, path);
  }

  SettingsJudgement Result() const { return judgement_; }

 private:
  void Weakens(const std::string& what) {
    if (!judgement_.weakens) judgement_.what = what;
    judgement_.weakens = true;
  }

  const AttributeRule* RuleAt(const std::string& path, const std::string& attribute) const {
    if (rules_ == nullptr) return nullptr;
    for (const AttributeRule& rule : rules_->attributes)
      if (attribute == rule.attribute && rule.path == path) return &rule;
    return nullptr;
  }
  const ListRule* ListAt(const std::string& path) const {
    if (rules_ == nullptr) return nullptr;
    for (const ListRule& rule : rules_->lists)
      if (rule.path == path) return &rule;
    return nullptr;
  }

  void CompareAttributes(XmlNode before, XmlNode after, const std::string& path) {
    const std::map<std::string, std::string> was = Attributes(before), is = Attributes(after);
    for (const auto& [name, value] : is)
      if (was.count(name) == 0) Weakens(path + "@" + name);
    for (const auto& [name, value] : was) {
      const auto now = is.find(name);
      if (now == is.end()) {
        Weakens(path + "@" + name);
      } else if (now->second != value) {
        Value(path, name, value, now->second);
      }
    }
  }

  void Value(const std::string& path, const std::string& name, const std::string& was, const std::string& is) {
    const AttributeRule* rule = RuleAt(path, name);
    bool weaker = true;
    switch (rule == nullptr ? Sense::kAnyChange : rule->sense) {
      case Sense::kAnyChange: break;
      case Sense::kFree: weaker = false; break;
      case Sense::kOn: weaker = Flag(was) && !Flag(is); break;
      case Sense::kOff: weaker = !Flag(was) && Flag(is); break;
      case Sense::kHigher: weaker = Number(is) < Number(was); break;
      case Sense::kRanked: {
        const std::optional<std::size_t> from = Rank(rule->ranks, was), to = Rank(rule->ranks, is);
        weaker = !from || !to || *to < *from;
        break;
      }
      case Sense::kRecovery:
        weaker = false;
        if (!Flag(was) && Flag(is)) judgement_.enablesRecovery = true;
        break;
    }
    if (weaker) Weakens(path + "@" + name);
  }

  void ListItems(const ListRule& list, const std::vector<XmlNode>& was, const std::vector<XmlNode>& is,
                 const std::string& path) {
    std::multiset<std::string> remaining;
    for (XmlNode item : was) {
      if (std::string_view(item.name()) != list.item) return Weakens(path + "/" + item.name());
      remaining.insert(Canonical(item));
    }
    for (XmlNode item : is) {
      const std::string where = path + "/" + item.name();
      // An added item is only ever a leaf: below it a reader could find whole settings.
      if (std::string_view(item.name()) != list.item || !ChildElements(item).empty()) return Weakens(where);
      const auto same = remaining.find(Canonical(item));
      if (same != remaining.end()) {
        remaining.erase(same);
      } else if (list.addingWeakens) {
        Weakens(where);
      }
    }
    if (!remaining.empty() && list.removingWeakens) Weakens(path + "/" + list.item);
  }

  const FileRules* rules_;
  SettingsJudgement judgement_;
};

pugi::xml_encoding EncodingOf(std::string_view bytes) {
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') return pugi::encoding_utf16_le;
  if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') return pugi::encoding_utf16_be;
  return pugi::encoding_utf8;
}

// The settings library's own rules for loading a file.
bool Load(const SettingsFileKind& kind, std::string_view text, pugi::xml_encoding encoding, XmlDocument& document) {
  const dom::ParseRules rules{pugi::parse_default | pugi::parse_comments | pugi::parse_pi, hwxml::kMaxDocumentBytes,
                              hwxml::kMaxDocumentDepth};
  if (!dom::Load(document, {.bytes = text.data(), .size = text.size(), .encoding = encoding}, rules).loaded)
    return false;
  return std::string_view(dom::DocumentElement(document).name()) == kind.root;
}

}  // namespace

const SettingsFileKind* SettingsFileNamed(std::string_view name) {
  for (const SettingsFileKind& kind : kKinds)
    if (name == kind.name) return &kind;
  return nullptr;
}

bool LoadsAsSettings(const SettingsFileKind& kind, std::string_view text) {
  return text.size() <= kMaxSettingsBytes && hwxml::DocumentRootName(text) == std::optional<std::string>(kind.root);
}

std::optional<SettingsJudgement> JudgeSettingsChange(const SettingsFileKind& kind, std::string_view current,
                                                     std::string_view proposed) {
  XmlDocument was, is;
  if (!LoadsAsSettings(kind, proposed) || !Load(kind, proposed, pugi::encoding_utf8, is) ||
      !Load(kind, current, EncodingOf(current), was))
    return std::nullopt;
  Comparison comparison(RulesOf(kind));
  comparison.Element(dom::DocumentElement(was), dom::DocumentElement(is), kind.root);
  return comparison.Result();
}

}  // namespace apsvc
