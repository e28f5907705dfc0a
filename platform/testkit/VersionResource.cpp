#include "platform/testkit/VersionResource.h"

#include <cstdio>

#include "platform/text.h"
#include "platform/version_info.h"

namespace {

void Pad(std::vector<BYTE>& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

void PutWord(std::vector<BYTE>& out, std::size_t at, std::size_t value) {
  out[at] = static_cast<BYTE>(value);
  out[at + 1] = static_cast<BYTE>(value >> 8);
}

// Writes a node's header and key, then its value; returns the node's start so that
// EndNode can fill in its length after the children.
std::size_t BeginNode(std::vector<BYTE>& out, const std::string& key, const std::vector<BYTE>& value, bool text) {
  Pad(out);
  const std::size_t start = out.size();
  out.resize(out.size() + 6, 0);
  PutWord(out, start + 2, text ? value.size() / 2 : value.size());
  PutWord(out, start + 4, text ? 1 : 0);
  const std::vector<BYTE> name = platform::Utf8ToUtf16Le(key, true);
  out.insert(out.end(), name.begin(), name.end());
  Pad(out);
  out.insert(out.end(), value.begin(), value.end());
  return start;
}

void EndNode(std::vector<BYTE>& out, std::size_t start) { PutWord(out, start, out.size() - start); }

}  // namespace

std::vector<BYTE> BuildVersionResource(const std::vector<VersionStringTable>& tables, bool withTranslation) {
  std::vector<BYTE> out;
  VS_FIXEDFILEINFO fixed{};
  fixed.dwSignature = 0xFEEF04BD;
  fixed.dwStrucVersion = 0x00010000;
  const auto* fixedBytes = reinterpret_cast<const BYTE*>(&fixed);
  const std::size_t root =
      BeginNode(out, "VS_VERSION_INFO", std::vector<BYTE>(fixedBytes, fixedBytes + sizeof fixed), false);
  const std::size_t strings = BeginNode(out, "StringFileInfo", {}, true);
  for (const VersionStringTable& table : tables) {
    char name[9];
    std::snprintf(name, sizeof name, "%04X%04X", table.language, table.codePage);
    const std::size_t tableStart = BeginNode(out, name, {}, true);
    for (const auto& [key, value] : table.strings) {
      const std::size_t entry = BeginNode(out, key, platform::Utf8ToUtf16Le(value, true), true);
      EndNode(out, entry);
    }
    EndNode(out, tableStart);
  }
  EndNode(out, strings);
  if (withTranslation) {
    const std::size_t var = BeginNode(out, "VarFileInfo", {}, true);
    std::vector<BYTE> translations;
    for (const VersionStringTable& table : tables) {
      for (WORD word : {table.language, table.codePage}) {
        translations.push_back(static_cast<BYTE>(word));
        translations.push_back(static_cast<BYTE>(word >> 8));
      }
    }
    const std::size_t translation = BeginNode(out, "Translation", translations, false);
    EndNode(out, translation);
    EndNode(out, var);
  }
  EndNode(out, root);
  return out;
}
