#include "Plugins.h"

#include "ModuleExports.h"
#include "platform/files.h"
#include "platform/modules.h"
#include "platform/text.h"

namespace lurca {
namespace {

// The plug-ins a definitions folder may hold, by module name, with the format each reads.
struct Known {
  const char* name;
  std::uint32_t formatId;
};
constexpr Known kKnown[] = {{"mimesplit", FILETYPE_EMAIL}, {"setupunpack", FILETYPE_NSIS},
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

PluginSet::PluginSet(std::string folder, LurcaLogCallback log) : folder_(std::move(folder)), log_(log) {
  static_assert(std::size(kKnown) == kSlots);
}

PluginSet::~PluginSet() {
  for (Slot& slot : slots_)
    if (slot.bound) platform::FreeLibrary(static_cast<HMODULE>(slot.plugin.module));
}

const Plugin* PluginSet::Find(std::uint32_t formatId) const {
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (kKnown[i].formatId != formatId) continue;
    Slot& slot = slots_[i];
    std::call_once(slot.once, [&] { slot.bound = Bind(i, slot.plugin); });
    return slot.bound ? &slot.plugin : nullptr;
  }
  return nullptr;
}

bool PluginSet::Bind(std::size_t index, Plugin& p) const {
  const char* name = kKnown[index].name;
  std::string base = folder_;
  if (!base.empty() && base.back() != '\\') base += '\\';
  const std::string path = base + name + ".dll";
  const std::string file = base + platform::ModuleFileName(path);
  if (platform::GetFileAttributes(file) == INVALID_FILE_ATTRIBUTES) {
    CoreLog(log_, kLogDebug, std::string("no archive plug-in ") + name + " in " + folder_);
    return false;
  }
  HMODULE module = platform::LoadLibrary(path);
  if (module == nullptr) {
    CoreLog(log_, kLogWarning, "cannot load the archive plug-in " + file);
    return false;
  }
  p.name = name;
  p.module = module;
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
  // The core opens a container with the plug-in its kind names: one that reads another
  // format is the wrong file.
  const char* fault = !bound                                    ? ": exports missing"
                      : status != STAT_OK                       ? ": ArchInit failed"
                      : info.formatId != kKnown[index].formatId ? ": it reads another format"
                                                                : nullptr;
  if (fault != nullptr) {
    CoreLog(log_, kLogWarning, "skipping the archive plug-in " + file + fault);
    platform::FreeLibrary(module);
    return false;
  }
  p.formatId = info.formatId;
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
  auto set = std::make_shared<PluginSet>(folder, log);
  std::lock_guard lock(gLock);
  gCurrent = std::move(set);
}

void ReleasePlugins() {
  std::shared_ptr<PluginSet> old;
  std::lock_guard lock(gLock);
  old.swap(gCurrent);
}

}  // namespace lurca
