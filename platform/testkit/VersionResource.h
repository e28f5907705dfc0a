// Builds version resources (VS_VERSIONINFO blocks) for fixtures and fuzz seeds.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/win_types.h"

struct VersionStringTable {
  WORD language = 0x0409;
  WORD codePage = 0x04B0;
  std::vector<std::pair<std::string, std::string>> strings;  // name, value (UTF-8)
};

// One string table per entry; the translation list names them all when withTranslation.
std::vector<BYTE> BuildVersionResource(const std::vector<VersionStringTable>& tables, bool withTranslation = true);
