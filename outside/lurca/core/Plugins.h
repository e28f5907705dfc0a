// The archive plug-ins of the core folder: bound by full path at start-up, each checked
// for its exports and initialised; a missing or broken one is logged and skipped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

class PluginSet {
 public:
  PluginSet() = default;
  ~PluginSet();
  PluginSet(const PluginSet&) = delete;
  PluginSet& operator=(const PluginSet&) = delete;

  // Binds the plug-ins of the core folder (a Windows path).
  static std::shared_ptr<PluginSet> Load(const std::string& folder, LurcaLogCallback log);
  const std::vector<Plugin>& plugins() const { return plugins_; }

 private:
  std::vector<Plugin> plugins_;
};

// The set bound at the last start-up (empty before).
std::shared_ptr<PluginSet> CurrentPlugins();
void LoadPlugins(const std::string& folder, LurcaLogCallback log);
// Forgets the set; each plug-in is unloaded once no walk holds it any more.
void ReleasePlugins();

// Writes a line to the core's log callback.
void CoreLog(LurcaLogCallback log, int level, const std::string& text);

}  // namespace lurca
