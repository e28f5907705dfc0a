#include "Plugins.h"

#include <mutex>

#include "ModuleExports.h"
#include "platform/files.h"
#include "platform/modules.h"
#include "platform/text.h"

namespace lurca {
namespace {

// The plug-ins a definitions folder may hold, by module name.
constexpr const char* kPluginNames[] = {"mimesplit", "setupunpack", "vfswalk", "docsplit", "pkgstreams", "diskimage"};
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
  for (Plugin& p : plugins_) platform::FreeLibrary(static_cast<HMODULE>(p.module));
}

std::shared_ptr<PluginSet> PluginSet::Load(const std::string& folder, LurcaLogCallback log) {
  auto set = std::make_shared<PluginSet>();
  std::string base = folder;
  if (!base.empty() && base.back() != '\\') base += '\\';
  for (const char* name : kPluginNames) {
    const std::string path = base + name + ".dll";
    const std::string file = base + platform::ModuleFileName(path);
    if (platform::GetFileAttributes(file) == INVALID_FILE_ATTRIBUTES) {
      CoreLog(log, kLogDebug, std::string("no archive plug-in ") + name + " in " + folder);
      continue;
    }
    HMODULE module = platform::LoadLibrary(path);
    if (module == nullptr) {
      CoreLog(log, kLogWarning, "cannot load the archive plug-in " + file);
      continue;
    }
    Plugin p;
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
    if (!bound || status != STAT_OK) {
      CoreLog(log, kLogWarning,
              "skipping the archive plug-in " + file + (bound ? ": ArchInit failed" : ": exports missing"));
      platform::FreeLibrary(module);
      continue;
    }
    p.formatId = info.formatId;
    p.readMovesOn = p.formatId == FILETYPE_EMAIL || p.formatId == FILETYPE_NSIS || p.formatId == FILETYPE_VFS;
    p.opensBytes = p.formatId == FILETYPE_EMAIL || p.formatId == FILETYPE_NSIS || p.formatId == FILETYPE_TELEDISK;
    p.readsToFile = p.formatId == FILETYPE_OLE_ARCHIVE;
    set->plugins_.push_back(p);
  }
  return set;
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
