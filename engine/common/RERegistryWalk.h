// The rootkit engine's registry walk (command 7): the request the engine is handed and
// the item record it calls back with for each key (kind 4) and value (kind 5) it finds,
// including those the ordinary registry functions do not show.
#pragma once

#include <cstdint>

#include "platform/registry.h"

inline constexpr int kRECommandRegistryWalk = 7;
inline constexpr std::uint32_t kREItemKey = 4;
inline constexpr std::uint32_t kREItemValue = 5;

struct RERegItem {
  std::uint32_t hidden;  // non-zero: invisible to the ordinary registry functions
  HKEY hive;
  const char* key;
  std::uint32_t reserved;
  const char* valueName;
  std::uint32_t valueType;
  const void* data;  // REG_SZ and REG_EXPAND_SZ data as UTF-16LE
  std::uint32_t dataSize;
};

// Called for each item; the answer steers the walk.
using RERegWalkCallback = int (*)(std::uint32_t kind, const RERegItem* item, void* context);

// With only the value callback set the engine reports the key's own values; with both,
// the sub-keys and the values below them too.
struct RERegWalkRequest {
  std::uint32_t first = 1;
  std::uint32_t zero = 0;
  HKEY hive = nullptr;
  const char* key = nullptr;
  RERegWalkCallback keyCallback = nullptr;
  RERegWalkCallback valueCallback = nullptr;
  void* context = nullptr;
};
