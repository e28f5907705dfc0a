// A registry tree as text, every key, value name, type and data byte: two snapshots are
// equal only when a restore gave back exactly what was there. Values are listed by name:
// their enumeration order carries no meaning.
#pragma once

#include <cstdio>
#include <set>
#include <string>

#include "platform/errors.h"
#include "platform/registry.h"

inline void AppendRegistryTree(HKEY hive, const std::string& key, std::string& out, int depth = 0) {
  HKEY open = nullptr;
  if (depth > 32 || platform::RegOpenKeyEx(hive, key, 0, KEY_READ, &open) != ERROR_SUCCESS) return;
  out += "[" + key + "]\n";
  std::string name;
  std::set<std::string> values;
  for (DWORD index = 0;; ++index) {
    DWORD type = 0;
    DWORD size = 0;
    if (platform::RegEnumValue(open, index, name, 16384, &type, nullptr, &size) != ERROR_SUCCESS) break;
    std::string data(size, '\0');
    DWORD got = size;
    if (platform::RegQueryValueEx(open, name, &type, reinterpret_cast<BYTE*>(data.data()), &got) != ERROR_SUCCESS)
      data = "<unread>";
    std::string line = "\"" + name + "\"=" + std::to_string(type) + ":";
    for (unsigned char c : data) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02x", c);
      line += hex;
    }
    values.insert(line + "\n");
  }
  for (const std::string& line : values) out += line;
  for (DWORD index = 0;; ++index) {
    if (platform::RegEnumKeyEx(open, index, name, 16384) != ERROR_SUCCESS) break;
    AppendRegistryTree(hive, key + "\\" + name, out, depth + 1);
  }
  platform::RegCloseKey(open);
}

inline std::string RegistryTree(HKEY hive, const std::string& key) {
  std::string out;
  AppendRegistryTree(hive, key, out);
  return out;
}
