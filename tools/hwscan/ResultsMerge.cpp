#include "tools/hwscan/ResultsMerge.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include <pugixml.hpp>

#include "include/Qdte.h"
#include "include/TraceKinds.h"
#include "platform/files.h"
#include "platform/text.h"
#include "tools/hwscan/ScanReport.h"

namespace hwscan {

namespace {

// An item's place in the walk: the host path's names, from the top.
std::vector<std::string> WalkKey(std::string_view item) {
  item = item.substr(0, item.find('|'));
  const std::size_t slash = item.rfind('\\');
  if (slash != std::string_view::npos) {
    const std::string_view last = item.substr(slash + 1);
    if (last.find_first_of("*?") != std::string_view::npos) {
      item = item.substr(0, slash);
    } else if (const std::size_t colon = last.find(':'); colon != std::string_view::npos) {
      item = item.substr(0, slash + 1 + colon);
    }
  }
  // The walk named each item as it is on disk: its host path comes from the text alone,
  // with no look at the disk (a tree of hard links names most of its files here).
  std::string host = platform::HostPathText(item);
  if (host == item) std::replace(host.begin(), host.end(), '\\', '/');
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= host.size()) {
    const std::size_t end = std::min(host.find('/', start), host.size());
    if (end > start) names.push_back(host.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// The order of a folder's listing: names without regard to case, then by bytes.
int CompareNames(const std::string& a, const std::string& b) {
  if (const int order = platform::CompareNoCase(a, b); order != 0) return order;
  return a.compare(b);
}

bool KeyBefore(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (const int order = CompareNames(a[i], b[i]); order != 0) return order < 0;
  }
  return a.size() < b.size();
}

// One trace of a threat with what the engine orders traces by: the kind's group, streams
// first among files, the key, the kind, the display text.
struct TraceEntry {
  pugi::xml_node node;
  std::uint32_t group = 0;
  int rank = 1;
  std::string key;
  std::uint32_t kind = 0;
  std::string display;
};

std::uint32_t Group(std::uint32_t kind) {
  if (kind == trace_kinds::kFile.kind || kind == trace_kinds::kProcess.kind)
    return 2u * trace_kinds::kProcess.sortOrder + 1u;
  for (const TraceKindInfo& info : trace_kinds::kAll) {
    if (info.kind == kind) return 2u * info.sortOrder;
  }
  return UINT32_MAX;
}

bool TraceBefore(const TraceEntry& a, const TraceEntry& b) {
  if (a.group != b.group) return a.group < b.group;
  if (a.rank != b.rank) return a.rank < b.rank;
  if (const int order = platform::CompareNoCase(a.key, b.key); order != 0) return order < 0;
  if (a.kind != b.kind) return a.kind < b.kind;
  return platform::CompareNoCase(a.display, b.display) < 0;
}

TraceEntry ReadTrace(pugi::xml_node node) {
  TraceEntry entry;
  entry.node = node;
  entry.kind = node.attribute("type").as_uint();
  entry.group = Group(entry.kind);
  entry.display = node.attribute("dispValue").value();
  // An archive member's trace is keyed by its container; every other trace of a file
  // scan by its display text.
  entry.key = entry.kind == trace_kinds::kArchiveFile.kind ? node.attribute("arcPath").value() : entry.display;
  if (entry.kind == trace_kinds::kFile.kind) {
    const std::size_t slash = entry.key.rfind('\\');
    if (slash != std::string::npos && entry.key.find(':', slash + 1) != std::string::npos) entry.rank = 0;
  }
  return entry;
}

// The engine writes a text element that is empty as a start and an end tag; a parsed
// document has lost the empty text between them. It is put back where the document had it.
void KeepEmptyTexts(pugi::xml_node node, std::string_view text) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    if (child.first_child()) {
      KeepEmptyTexts(child, text);
      continue;
    }
    const std::ptrdiff_t offset = child.offset_debug();
    if (offset < 0) continue;
    char quote = 0;
    std::size_t i = static_cast<std::size_t>(offset);
    for (; i < text.size(); ++i) {
      const char c = text[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    if (i < text.size() && i > 0 && text[i - 1] != '/') child.append_child(pugi::node_pcdata);
  }
}

struct Collect final : pugi::xml_writer {
  std::string* text;
  explicit Collect(std::string* out) : text(out) {}
  void write(const void* data, std::size_t size) override { text->append(static_cast<const char*>(data), size); }
};

void Print(pugi::xml_node node, std::string& out) {
  Collect sink(&out);
  node.print(sink, "", pugi::format_raw, pugi::encoding_utf8);
}

struct Counters {
  std::vector<std::string> names;  // in the document's order, without "total"
  std::map<std::string, std::uint64_t> values;
  void Add(pugi::xml_node element) {
    for (pugi::xml_attribute attribute : element.attributes()) {
      const std::string name = attribute.name();
      if (name == "total") continue;
      if (values.count(name) == 0) names.push_back(name);
      values[name] += attribute.as_ullong();
    }
  }
  void Write(pugi::xml_node element) const {
    std::uint64_t total = 0;
    for (const std::string& name : names) {
      element.attribute(name.c_str()).set_value(std::to_string(values.at(name)).c_str());
      total += values.at(name);
    }
    element.attribute("total").set_value(std::to_string(total).c_str());
  }
};

std::uint64_t Less(std::uint64_t value, std::uint64_t by) { return value > by ? value - by : 0; }

}  // namespace

bool WalkBefore(std::string_view a, std::string_view b) { return KeyBefore(WalkKey(a), WalkKey(b)); }

std::set<std::pair<std::uint64_t, std::uint64_t>> NamedAgain(const std::vector<NamedFile>& files) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> identities;
  identities.reserve(files.size());
  for (const NamedFile& file : files) identities.emplace_back(file.volume, file.fileIndex);
  std::sort(identities.begin(), identities.end());
  std::set<std::pair<std::uint64_t, std::uint64_t>> again;
  for (std::size_t i = 1; i < identities.size(); ++i)
    if (identities[i] == identities[i - 1]) again.insert(identities[i]);
  return again;
}

bool ForgetUnopened(std::vector<NamedFile>::iterator first, std::vector<NamedFile>::iterator last,
                    const std::string& document) {
  ScanReport report;
  if (!ReadScanReport(document, report)) return false;
  std::set<std::string_view> unopened;
  for (const Unscanned& object : report.unscanned)
    if (object.action == QDFW_EVENT_FILE_NOT_OPENED) unopened.insert(object.item);
  for (auto file = first; file != last; ++file)
    if (unopened.count(file->item) != 0) file->recorded = false;
  return true;
}

FilesCountedAgain CountedAgain(const std::vector<NamedFile>& files) {
  // Only a file named more than once can be counted again, and a tree of hard links may
  // name most of its files once each: the walk's order is worked out for the others alone.
  const std::set<std::pair<std::uint64_t, std::uint64_t>> namedAgain = NamedAgain(files);
  std::vector<std::pair<std::vector<std::string>, const NamedFile*>> walk;
  for (const NamedFile& file : files)
    if (namedAgain.count({file.volume, file.fileIndex}) != 0) walk.emplace_back(WalkKey(file.item), &file);
  std::stable_sort(walk.begin(), walk.end(), [](const auto& a, const auto& b) { return KeyBefore(a.first, b.first); });
  FilesCountedAgain again;
  std::set<std::pair<std::uint64_t, std::uint64_t>> recorded;
  for (const auto& [key, named] : walk) {
    const NamedFile& file = *named;
    const std::pair<std::uint64_t, std::uint64_t> identity{file.volume, file.fileIndex};
    if (recorded.count(identity) != 0) {
      ++again.files;
      again.bytes += file.bytes;
      // Its content is not read again where its own check looks the record up (several
      // names, or reached through a link); a file's single plain name is read again.
      if (file.recorded) {
        again.members += file.members;
        again.membersFound += file.membersFound;
        again.items.insert(file.item);
      }
    } else if (file.recorded) {
      recorded.insert(identity);
    }
  }
  return again;
}

bool WithinCountedAgain(const FilesCountedAgain& again, std::string_view item) {
  if (again.items.empty()) return false;
  const std::size_t bar = item.find('|');
  return bar != std::string_view::npos && again.items.count(item.substr(0, bar)) != 0;
}

bool MergeFolderDocuments(const std::vector<FolderDocument>& folders, const FilesCountedAgain& again,
                          std::string& merged, std::string& error) {
  if (folders.empty() || !folders.front().top) {
    error = "no results document of the folder scanned";
    return false;
  }
  // One document parsed at a time: the first (the top's) is the one written back; of the
  // others only their errors, threats and traces are kept, copied out. Thousands of folder
  // scans' documents parsed at once took hundreds of megabytes.
  pugi::xml_document first;
  pugi::xml_document kept;
  auto parse = [&](const FolderDocument& folder, pugi::xml_document& document) {
    const pugi::xml_parse_result parsed = document.load_buffer(folder.document.data(), folder.document.size());
    if (!parsed || !document.document_element().child("summary").child("scannerResults")) {
      const std::string which = folder.top || folder.folders.empty() ? "the folder scanned" : folder.folders.front();
      error = "a results document of " + which + " does not parse: " + parsed.description();
      return false;
    }
    KeepEmptyTexts(document, folder.document);
    return true;
  };
  if (!parse(folders.front(), first)) return false;

  Counters scanned, found;
  std::uint64_t ignored = 0;
  std::string end;
  struct ErrorEntry {
    std::vector<std::string> key;
    pugi::xml_node node;
  };
  std::vector<ErrorEntry> errors;
  struct Threat {
    pugi::xml_node node;
    std::vector<TraceEntry> traces;
  };
  std::map<std::uint32_t, Threat> threats;
  std::uint64_t droppedFolders = 0;
  std::uint64_t ownCounts = 0;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    pugi::xml_document other;
    if (i != 0 && !parse(folders[i], other)) return false;
    const pugi::xml_document& document = i == 0 ? first : other;
    // A node of the first document is kept where it is; another document's is copied out.
    auto keep = [&](pugi::xml_node node) { return i == 0 ? node : kept.append_copy(node); };
    const pugi::xml_node results = document.document_element().child("summary").child("scannerResults");
    scanned.Add(results.child("numTracesScanned"));
    found.Add(results.child("numTracesFound"));
    ignored += results.child("numThreats").attribute("ignored").as_ullong();
    const std::string stampEnd = results.child("dateTimeStampUTC").attribute("end").value();
    end = std::max(end, stampEnd);
    for (pugi::xml_node node : results.child("errors").children("error")) {
      if (WithinCountedAgain(again, node.attribute("item").value())) continue;
      errors.push_back({WalkKey(node.attribute("item").value()), keep(node)});
    }
    ownCounts += folders[i].folders.size();
    for (pugi::xml_node threat : document.document_element().child("threats").children("threat")) {
      Threat& entry = threats[threat.attribute("id").as_uint()];
      if (!entry.node) {
        // Its traces are written from the entries below, not from this node.
        entry.node = keep(threat);
        if (i != 0) {
          pugi::xml_node traces = entry.node.child("traces");
          while (traces.first_child()) traces.remove_child(traces.first_child());
        }
      }
      for (pugi::xml_node trace : threat.child("traces").children("trace")) {
        TraceEntry read = ReadTrace(trace);
        // The folder's own check, made again when its scan began.
        if (read.kind == trace_kinds::kFolder.kind &&
            std::find(folders[i].folders.begin(), folders[i].folders.end(), read.display) != folders[i].folders.end()) {
          ++droppedFolders;
          continue;
        }
        // A member of a name counted again: one process read the file under its first name.
        if (read.kind == trace_kinds::kArchiveFile.kind && WithinCountedAgain(again, read.display)) continue;
        read.node = keep(read.node);
        entry.traces.push_back(std::move(read));
      }
    }
  }
  const std::string foldersName = trace_kinds::kFolder.counterAttribute;
  scanned.values[foldersName] = Less(scanned.values[foldersName], ownCounts);
  const std::string filesName = trace_kinds::kFile.counterAttribute;
  scanned.values[filesName] = Less(scanned.values[filesName], again.files);
  found.values[foldersName] = Less(found.values[foldersName], droppedFolders);
  const std::string membersName = trace_kinds::kArchiveFile.counterAttribute;
  scanned.values[membersName] = Less(scanned.values[membersName], again.members);
  found.values[membersName] = Less(found.values[membersName], again.membersFound);

  pugi::xml_node root = first.document_element();
  pugi::xml_node results = root.child("summary").child("scannerResults");
  scanned.Write(results.child("numTracesScanned"));
  found.Write(results.child("numTracesFound"));
  results.child("dateTimeStampUTC").attribute("end").set_value(end.c_str());
  std::stable_sort(errors.begin(), errors.end(),
                   [](const ErrorEntry& a, const ErrorEntry& b) { return KeyBefore(a.key, b.key); });
  pugi::xml_node errorList = results.child("errors");
  pugi::xml_document holder;
  for (const ErrorEntry& entry : errors) holder.append_copy(entry.node);
  while (errorList.first_child()) errorList.remove_child(errorList.first_child());
  for (pugi::xml_node node : holder.children()) errorList.append_copy(node);
  root.child("scannerOptions").attribute("recursiveFileScan").set_value("true");

  std::size_t threatCount = 0;
  for (auto& [id, threat] : threats) {
    std::stable_sort(threat.traces.begin(), threat.traces.end(), TraceBefore);
    // The engine keeps a trace once however often it is met.
    threat.traces.erase(std::unique(threat.traces.begin(), threat.traces.end(),
                                    [](const TraceEntry& a, const TraceEntry& b) {
                                      return !TraceBefore(a, b) && !TraceBefore(b, a);
                                    }),
                        threat.traces.end());
    if (!threat.traces.empty()) ++threatCount;
  }
  pugi::xml_node numThreats = results.child("numThreats");
  numThreats.attribute("found").set_value(std::to_string(threatCount).c_str());
  numThreats.attribute("ignored").set_value(std::to_string(ignored).c_str());

  // Written as the engine writes it: the root's start tag, each section, the threats.
  merged.clear();
  {
    pugi::xml_document tag;
    pugi::xml_node copy = tag.append_child(root.name());
    for (pugi::xml_attribute attribute : root.attributes()) copy.append_copy(attribute);
    std::string text;
    Print(copy, text);
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "/>") != 0) {
      error = "the results document's root cannot be written";
      return false;
    }
    merged.append(text, 0, text.size() - 2);
    merged += '>';
  }
  for (pugi::xml_node section : root.children()) {
    if (std::string_view(section.name()) != "threats") {
      Print(section, merged);
      continue;
    }
    bool any = false;
    for (auto& [id, threat] : threats) {
      if (threat.traces.empty()) continue;
      pugi::xml_document one;
      pugi::xml_node element = one.append_copy(threat.node);
      pugi::xml_node traces = element.child("traces");
      while (traces.first_child()) traces.remove_child(traces.first_child());
      for (const TraceEntry& trace : threat.traces) traces.append_copy(trace.node);
      if (!any) merged += "<threats>";
      any = true;
      Print(element, merged);
    }
    merged += any ? "</threats>" : "<threats/>";
  }
  merged += "</";
  merged += root.name();
  merged += '>';
  // The engine gives its document in ASCII, every other character as a numeric reference; a
  // parsed document prints them as they are. They are put back as the engine writes them.
  merged = platform::AsciiWithReferences(merged);
  return true;
}

}  // namespace hwscan
