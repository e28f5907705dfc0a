// The archive plug-ins of the core folder: each bound by full path when a container of its
// kind is first met, checked for its exports and initialised; a missing or broken one is
// logged once and skipped.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "LurcaEvents.h"
#include "plugins/ArchPlugin.h"

namespace lurca {

struct Plugin {
  std::string name;
  void* module = nullptr;
  std::uint32_t formatId = 0;
  ArchInitFn init = nullptr;
  ArchOpenBufferFn openBuffer = nullptr;
  ArchOpenStreamFn openStream = nullptr;
  ArchNextItemFn nextItem = nullptr;
  ArchReadMemberToBufferFn readToBuffer = nullptr;
  ArchReadMemberToFileFn readToFile = nullptr;
  ArchCloseFn close = nullptr;
  // Whether reading a member already makes the next one current.
  bool readMovesOn = false;
  // Whether ArchOpenBuffer takes the container's bytes (the others take host objects).
  bool opensBytes = false;
  // Whether members are read through a file (docsplit: the rich-text body is decompressed there).
  bool readsToFile = false;
};

// The formats whose plug-ins open a container by its content alone, in the order they are
// offered it (the others are handed a compound file's storage or the core's own tree).
inline constexpr std::uint32_t kContentFormats[] = {FILETYPE_EMAIL, FILETYPE_NSIS, FILETYPE_TELEDISK};

class PluginSet {
 public:
  PluginSet(std::string folder, LurcaLogCallback log);
  ~PluginSet();
  PluginSet(const PluginSet&) = delete;
  PluginSet& operator=(const PluginSet&) = delete;

  // The plug-in of a format, bound on the first ask from any thread; null when the folder
  // holds none that works. A plug-in never asked for is never loaded.
  const Plugin* Find(std::uint32_t formatId) const;

 private:
  struct Slot {
    std::once_flag once;
    bool bound = false;
    Plugin plugin;
  };
  static constexpr std::size_t kSlots = 6;
  bool Bind(std::size_t index, Plugin& plugin) const;

  std::string folder_;
  LurcaLogCallback log_ = nullptr;
  mutable std::array<Slot, kSlots> slots_;
};

// The set of the last start-up (empty before).
std::shared_ptr<PluginSet> CurrentPlugins();
void LoadPlugins(const std::string& folder, LurcaLogCallback log);
// Forgets the set; each plug-in is unloaded once no walk holds it any more.
void ReleasePlugins();

// Writes a line to the core's log callback.
void CoreLog(LurcaLogCallback log, int level, const std::string& text);

}  // namespace lurca
