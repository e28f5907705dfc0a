// The archive plug-ins of the core folder, by full path: those present are listed at
// start-up, and each is loaded, checked for its exports and initialised when a container
// of its kind is first met; a missing or broken one is logged and skipped.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LurcaEvents.h"
#include "plugins/ArchPlugin.h"

namespace lurca {

struct Plugin {
  std::string name;
  std::string path;  // as LoadLibrary takes it
  void* module = nullptr;
  std::uint32_t formatId = 0;  // known before the plug-in is loaded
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

  // Lists the plug-ins present in the core folder (a Windows path); none is loaded yet.
  static std::shared_ptr<PluginSet> Load(const std::string& folder, LurcaLogCallback log);
  // Every plug-in present, in the order they are tried; only name, path and formatId are
  // set until Bound says the plug-in is loaded.
  const std::vector<Plugin>& plugins() const { return plugins_; }
  // p (one of plugins()) loaded and initialised, on its first use; null when it cannot be
  // (logged once).
  const Plugin* Bound(const Plugin& p) const;

 private:
  enum State : std::uint8_t { kUnloaded, kBound, kBroken };
  bool Bind(Plugin& p) const;

  std::vector<Plugin> plugins_;
  LurcaLogCallback log_ = nullptr;
  mutable std::mutex bindMutex_;
  mutable std::unique_ptr<std::atomic<std::uint8_t>[]> states_;
};

// The set bound at the last start-up (empty before).
std::shared_ptr<PluginSet> CurrentPlugins();
void LoadPlugins(const std::string& folder, LurcaLogCallback log);
// Forgets the set; each plug-in is unloaded once no walk holds it any more.
void ReleasePlugins();

// Writes a line to the core's log callback.
void CoreLog(LurcaLogCallback log, int level, const std::string& text);

}  // namespace lurca
