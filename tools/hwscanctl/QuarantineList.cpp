/*
 * Turns quarantine records, given as XML texts, into an aligned text table. QuarantineListing
 * reads each record with ReadQuarantineRow, which leaves the values raw, and skips those that give
 * no row. Paths and owners then pass through the caller's two mapping functions, and Cell cleans
 * the results last. The table takes two passes, since padding needs the widest cell of each column
 * first.
 */
#include "tools/hwscanctl/QuarantineList.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <pugixml.hpp>

namespace hwscanctl {

namespace {

// A whole decimal uid, or nothing.
std::optional<uid_t> Uid(const char* text) {
  uid_t uid = 0;
  const char* end = text + std::strlen(text);
  const auto [stop, error] = std::from_chars(text, end, uid);
  // from_chars takes no sign or leading blank and reports overflow; the stop check refuses
  // trailing text, so "1000x" gives nothing rather than 1000.
  if (*text == '\0' || error != std::errc() || stop != end) return std::nullopt;
  return uid;
}

// The record's owner as the service reads it: every trace names the same one, else none.
std::optional<uid_t> OwnerOf(const pugi::xml_node& root) {
  std::optional<uid_t> owner;
  for (const pugi::xpath_node& node : root.select_nodes(".//traces/trace")) {
    const std::optional<uid_t> uid = Uid(node.node().attribute("owner").value());
    // One trace with a missing or unreadable owner leaves the whole record without one, just as a
    // second uid does: 1000, then 0, gives none.
    if (!uid || (owner && *owner != *uid)) return std::nullopt;
    owner = uid;
  }
  return owner;
}

// A value shown in one column: no control character, never empty.
std::string Cell(std::string_view text) {
  std::string cell(text.empty() ? std::string_view("-") : text);
  // The cast keeps bytes from 0x80 up, as in UTF-8 names, from comparing as negative where char is
  // signed and being replaced.
  std::replace_if(
      cell.begin(), cell.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, '?');
  return cell;
}

}  // namespace

std::optional<QuarantineRow> ReadQuarantineRow(std::string_view record) {
  pugi::xml_document document;
  if (!document.load_buffer(record.data(), record.size(), pugi::parse_default, pugi::encoding_utf8)) {
    return std::nullopt;
  }
  const pugi::xml_node root = document.child("QdfwQuarantineRecordXML");
  if (!root) return std::nullopt;
  QuarantineRow row;
  row.id = root.attribute("quarantineId").value();
  row.date = root.attribute("dateTimeStampUTC").value();
  row.threat = root.attribute("name").value();
  row.owner = OwnerOf(root);
  // The objects as the fixes name them, else as the traces do.
  pugi::xpath_node_set objects = root.select_nodes(".//fixes/fix");
  if (objects.empty()) objects = root.select_nodes(".//traces/trace");
  if (!objects.empty()) {
    row.path = objects.first().node().attribute("dispValue").value();
    // Needs the check above: size() is unsigned, so 0 - 1 would wrap to a huge count.
    row.more = objects.size() - 1;
  }
  return row;
}

std::string QuarantineListing(const std::vector<std::string>& records,
                              const std::function<std::string(std::string_view)>& hostPath,
                              const std::function<std::string(uid_t)>& userName) {
  std::vector<std::vector<std::string>> lines{{"ID", "DATE (UTC)", "THREAT", "OWNER", "PATH"}};
  for (const std::string& record : records) {
    const std::optional<QuarantineRow> row = ReadQuarantineRow(record);
    if (!row) continue;
    std::string path = row->path.empty() ? std::string() : hostPath(row->path);
    if (row->more > 0) path += " (and " + std::to_string(row->more) + " more)";
    lines.push_back({Cell(row->id), Cell(row->date), Cell(row->threat),
                     row->owner ? Cell(userName(*row->owner)) : std::string("-"), Cell(path)});
  }
  // Every column but the last as wide as its widest cell.
  std::vector<std::size_t> widths(lines.front().size(), 0);
  for (const auto& line : lines) {
    for (std::size_t i = 0; i + 1 < line.size(); ++i) widths[i] = std::max(widths[i], line[i].size());
  }
  std::string text;
  for (const auto& line : lines) {
    for (std::size_t i = 0; i < line.size(); ++i) {
      text += line[i];
      // The width is the maximum over these same lines, so the subtraction cannot wrap. With "{A}"
      // as the widest id, "ID" gets 3 - 2 + 2 = 3 blanks.
      if (i + 1 < line.size()) text += std::string(widths[i] - line[i].size() + 2, ' ');
    }
    text += '\n';
  }
  return text;
}

}  // namespace hwscanctl
