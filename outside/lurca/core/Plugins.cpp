#include "Plugins.h"

#include <mutex>

#include "ModuleExports.h"
#include "platform/files.h"
#include "platform/modules.h"
#include "platform/text.h"

namespace lurca {
namespace {

// The plug-ins a definitions folder may hold, by module name, with the kind of container
// each takes (its ArchInit says the same), so the core knows which to load when.
struct KnownPlugin {
  const char* name;
  std::uint32_t formatId;
};
constexpr KnownPlugin kPlugins[] = {{"mimesplit", FILETYPE_EMAIL}, {"setupunpack", FILETYPE_NSIS},
                                    {"vfswalk", FILETYPE_VFS},     {"docsplit", FILETYPE_OLE_ARCHIVE},
                                    {"pkgstreams", FILETYPE_MSI},  {"diskimage", FILETYPE_TELEDISK}};
constexpr int kLogWarning = 0;
constexpr int kLogDebug = 2;

std::mutex gLock;
std::shared_ptr<PluginSet> gCurrent;

}  // namespace

void CoreLog(LurcaLogCallback log, int level, const std::string& text) {
  if (log == nullptr) return;
  const std::u16string wide = platform::Utf8ToUtf16(text);
  log(level, wide.c_str());
}

PluginSet::~PluginSet() {
  for (Plugin& p : plugins_)
    if (p.module != nullptr) platform::FreeLibrary(static_cast<HMODULE>(p.module));
}

std::shared_ptr<PluginSet> PluginSet::Load(const std::string& folder, LurcaLogCallback log) {
  auto set = std::make_shared<PluginSet>();
  set->log_ = log;
  std::string base = folder;
  if (!base.empty() && base.back() != '\\') base += '\\';
  for (const KnownPlugin& known : kPlugins) {
    const std::string path = base + known.name + ".dll";
    const std::string file = base + platform::ModuleFileName(path);
    if (platform::GetFileAttributes(file) == INVALID_FILE_ATTRIBUTES) {
      CoreLog(log, kLogDebug, std::string("no archive plug-in ") + known.name + " in " + folder);
      continue;
    }
    Plugin p;
    p.name = known.name;
    p.path = path;
    p.formatId = known.formatId;
    set->plugins_.push_back(std::move(p));
  }
  set->states_ = std::make_unique<std::atomic<std::uint8_t>[]>(set->plugins_.size());
  return set;
}

const Plugin* PluginSet::Bound(const Plugin& p) const {
  const std::size_t index = static_cast<std::size_t>(&p - plugins_.data());
  std::atomic<std::uint8_t>& state = states_[index];
  std::uint8_t now = state.load(std::memory_order_acquire);
  if (now == kUnloaded) {
    std::lock_guard lock(bindMutex_);
    now = state.load(std::memory_order_relaxed);
    if (now == kUnloaded) {
      // Filled once, under the lock, before any other thread may read it.
      now = Bind(const_cast<Plugin&>(p)) ? kBound : kBroken;
      state.store(now, std::memory_order_release);
    }
  }
  return now == kBound ? &p : nullptr;
}

bool PluginSet::Bind(Plugin& p) const {
  const std::string file = p.path.substr(0, p.path.rfind('\\') + 1) + platform::ModuleFileName(p.path);
  HMODULE module = platform::LoadLibrary(p.path);
  if (module == nullptr) {
    CoreLog(log_, kLogWarning, "cannot load the archive plug-in " + file);
    return false;
  }
  ArchFindItemByPathFn find = nullptr;
  ArchDoesMemberExistFn exists = nullptr;
  ArchOpenFileFn openFile = nullptr;
  const bool bound =
      BindExport(module, "ArchInit", p.init) && BindExport(module, "ArchOpenFile", openFile) &&
      BindExport(module, "ArchOpenBuffer", p.openBuffer) && BindExport(module, "ArchOpenStream", p.openStream) &&
      BindExport(module, "ArchNextItem", p.nextItem) && BindExport(module, "ArchFindItemByPath", find) &&
      BindExport(module, "ArchDoesMemberExist", exists) &&
      BindExport(module, "ArchReadMemberToBuffer", p.readToBuffer) &&
      BindExport(module, "ArchReadMemberToFile", p.readToFile) && BindExport(module, "ArchClose", p.close);
  ArchInitInfo info{};
  const std::uint32_t status = bound ? p.init(&info) : STAT_FAILED;
  const bool sameKind = info.formatId == p.formatId;
  if (!bound || status != STAT_OK || !sameKind) {
    CoreLog(log_, kLogWarning,
            "skipping the archive plug-in " + file +
                (!bound              ? ": exports missing"
                 : status != STAT_OK ? ": ArchInit failed"
                                     : ": not the kind of its name"));
    platform::FreeLibrary(module);
    return false;
  }
  p.module = module;
  p.readMovesOn = p.formatId == FILETYPE_EMAIL || p.formatId == FILETYPE_NSIS || p.formatId == FILETYPE_VFS;
  p.opensBytes = p.formatId == FILETYPE_EMAIL || p.formatId == FILETYPE_NSIS || p.formatId == FILETYPE_TELEDISK;
  p.readsToFile = p.formatId == FILETYPE_OLE_ARCHIVE;
  return true;
}

std::shared_ptr<PluginSet> CurrentPlugins() {
  std::lock_guard lock(gLock);
  return gCurrent;
}

void LoadPlugins(const std::string& folder, LurcaLogCallback log) {
  std::shared_ptr<PluginSet> set = PluginSet::Load(folder, log);
  std::lock_guard lock(gLock);
  gCurrent = std::move(set);
}

void ReleasePlugins() {
  std::shared_ptr<PluginSet> old;
  std::lock_guard lock(gLock);
  old.swap(gCurrent);
}

}  // namespace lurca
