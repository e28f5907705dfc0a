#include "platform/posix/short_names.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "platform/text.h"

namespace platform {

namespace {

bool IsShortChar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return c != '\0' && std::strchr("$%'-_@~`!(){}^#&", c) != nullptr;
}

// The characters of a part as a short name takes them: upper case, forbidden ones as
// "_", non-ASCII characters as one "_" each, blanks and dots left out.
std::string Squeeze(std::string_view part) {
  std::string out;
  for (std::size_t i = 0; i < part.size();) {
    const unsigned char c = static_cast<unsigned char>(part[i]);
    if (c >= 0x80) {
      DecodeUtf8(part, i);
      out += '_';
      continue;
    }
    ++i;
    if (IsShortChar(static_cast<char>(c))) {
      out += AsciiUpper(static_cast<char>(c));
    } else if (std::strchr("+,;=[]", static_cast<char>(c)) != nullptr && c != 0) {
      out += '_';
    }
  }
  return out;
}

}  // namespace

bool IsShortNameValid(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  const std::size_t dot = name.find('.');
  if (dot != name.rfind('.')) return false;
  const std::string_view base = name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string_view::npos && ext.empty()) return false;
  for (char c : base) {
    if (!IsShortChar(c)) return false;
  }
  for (char c : ext) {
    if (!IsShortChar(c)) return false;
  }
  return true;
}

std::string ShortNameCandidate(std::string_view longName, unsigned n) {
  std::size_t start = 0;
  while (start < longName.size() && (longName[start] == '.' || longName[start] == ' ')) ++start;
  const std::string_view name = longName.substr(start);
  const std::size_t dot = name.rfind('.');
  std::string base = Squeeze(dot == std::string_view::npos ? name : name.substr(0, dot));
  std::string ext = dot == std::string_view::npos ? std::string() : Squeeze(name.substr(dot + 1));
  if (base.empty()) base = "_";
  if (ext.size() > 3) ext.resize(3);
  const std::string tail = "~" + std::to_string(n == 0 ? 1 : n);
  const std::size_t keep = tail.size() >= 8 ? 0 : std::min<std::size_t>(6, 8 - tail.size());
  if (base.size() > keep) base.resize(keep);
  std::string out = base + tail;
  if (!ext.empty()) out += "." + ext;
  return out;
}

std::map<std::string, std::string> FormShortNames(std::vector<std::string> entries,
                                                  const std::map<std::string, std::string>& kept) {
  if (entries.size() > kMaxShortNamedEntries) entries.resize(kMaxShortNamedEntries);
  std::sort(entries.begin(), entries.end());
  std::map<std::string, std::string> names = kept;
  std::set<std::string> taken;  // upper case
  for (const auto& [entry, shortName] : kept) taken.insert(ToUpperAscii(shortName));
  for (const std::string& entry : entries) {
    if (IsShortNameValid(entry)) taken.insert(ToUpperAscii(entry));
  }
  // Names whose first candidate is the same have the same candidates throughout (those
  // of their first six characters and extension): the search for one goes on where the
  // last one's ended, since what was taken then still is. Thousands of names of one start
  // (a folder of cross tools' manual pages) would otherwise try each other's candidates
  // again, in time that grows with the square of their count.
  std::map<std::string, unsigned> nextTry;
  for (const std::string& entry : entries) {
    if (IsShortNameValid(entry) || kept.count(entry) != 0) continue;
    unsigned& next = nextTry.try_emplace(ShortNameCandidate(entry, 1), 1).first->second;
    std::string candidate;
    for (; next < 10000000; ++next) {
      candidate = ShortNameCandidate(entry, next);
      if (taken.count(candidate) == 0) break;
    }
    taken.insert(candidate);
    names.emplace(entry, std::move(candidate));
  }
  return names;
}

}  // namespace platform
