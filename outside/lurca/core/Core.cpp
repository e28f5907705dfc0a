// The scan-engine core: one entry point that serves the numbered events. Definitions live
// in one immutable image that requests share; an update builds a new image and swaps it
// in. Requests take no lock while they scan, so any number of threads may call at once.
#include <hs.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "../defs/Definitions.h"
#include "../defs/Digest.h"
#include "../defs/Image.h"
#include "../defs/ImageBytes.h"
#include "../defs/Signature.h"
#include "Containers.h"
#include "Crc32c.h"
#include "Derivatives.h"
#include "LurcaEvents.h"
#include "Plugins.h"
#include "RemediationLibrary.h"
#include "UpdateKeys.h"
#include "platform/atomic_file.h"
#include "platform/data_regions.h"
#include "platform/debug_output.h"
#include "platform/errors.h"
#include "platform/file_handles.h"
#include "platform/handles.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/unique_handle.h"

static_assert(sizeof(QdfwThreatData) == 6100, "the threat-data record is 6100 bytes");
static_assert(offsetof(QdfwThreatData, customData) == 5850, "the threat-data record's layout");

namespace lurca {
namespace {

constexpr const char* kDefinitionsFile = "lurca.def";
constexpr const char* kImageFile = "lurca.img";
constexpr std::size_t kMaxDefinitionsBytes = std::size_t{256} << 20;
constexpr std::size_t kMaxWideText = 32768;
constexpr std::size_t kChunk = 256 * 1024;
// A file digested as it is read goes through a buffer this large, on the stack: fresh
// memory costs a page fault a page, dearer than the few more reads.
constexpr std::size_t kDigestPiece = 16 * 1024;
// A file is read whole to be repaired; larger ones are not cleaned.
constexpr std::size_t kMaxRepairObject = std::size_t{256} << 20;

enum CoreLogLevel { kLogWarning = 0, kLogMessage = 1, kLogDebug = 2, kLogError = 3 };

// A text from the caller, at most kMaxWideText units.
bool ReadWide(const LurcaWChar* text, std::string& out) {
  if (text == nullptr) return false;
  std::size_t n = 0;
  while (n < kMaxWideText && text[n] != 0) ++n;
  if (n == kMaxWideText) return false;
  out = platform::Utf16ToUtf8(std::u16string_view(text, n));
  return true;
}

// Copies text into a field of width units, cut (never inside a pair) so a NUL always fits.
void CopyWide(LurcaWChar* field, std::size_t width, std::string_view text) {
  if (width == 0) return;
  std::u16string wide = platform::Utf8ToUtf16(text);
  std::size_t n = std::min(wide.size(), width - 1);
  if (n > 0 && n < wide.size() && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) --n;
  std::copy_n(wide.data(), n, field);
  field[n] = 0;
}

using platform::JoinPath;

// Why a file could not be read whole.
enum class ReadFailure { kNone, kMissing, kUnreadable, kTooLarge };

// Reads a whole regular file of at most limit bytes through its folder's handle: no link is
// followed, and a pipe or device in the file's place is refused at once, never waited on.
// Once its size is known, each piece goes into room(done, size) (at most its length) and is
// then handed to took.
ReadFailure ReadFileThrough(const std::string& path, std::size_t limit, std::string& reason,
                            const std::function<std::span<char>(std::size_t done, std::size_t size)>& room,
                            const std::function<void(std::string_view piece)>& took) {
  const std::size_t cut = path.find_last_of('\\');
  if (cut == std::string::npos || cut + 1 == path.size()) {
    reason = "not a file path";
    return ReadFailure::kUnreadable;
  }
  auto failure = [&reason](const char* what) {
    const DWORD code = platform::GetLastError();
    std::string text;
    if (!platform::FormatSystemMessage(code, text)) text = "error " + std::to_string(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    reason = std::string(what) + ": " + text;
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? ReadFailure::kMissing
                                                                        : ReadFailure::kUnreadable;
  };
  platform::UniqueHandle folder(platform::OpenFolderNoFollow(path.substr(0, cut), platform::NameMatch::AsScanned));
  if (folder.get() == INVALID_HANDLE_VALUE || folder.get() == nullptr) return failure("cannot open its folder");
  platform::UniqueHandle file(platform::OpenFileAt(folder.get(), path.substr(cut + 1), GENERIC_READ));
  folder.reset();
  if (file.get() == INVALID_HANDLE_VALUE || file.get() == nullptr) return failure("cannot open it as a regular file");
  LONGLONG size = 0;
  if (!platform::GetFileSizeEx(file.get(), &size)) return failure("cannot tell its size");
  if (size < 0 || static_cast<std::uint64_t>(size) > limit) {
    reason = "larger than " + std::to_string(limit) + " bytes";
    return ReadFailure::kTooLarge;
  }
  const auto total = static_cast<std::size_t>(size);
  std::size_t done = 0;
  while (done < total) {
    const std::span<char> into = room(done, total);
    DWORD read = 0;
    const DWORD want = static_cast<DWORD>(std::min({into.size(), total - done, kChunk}));
    if (!platform::ReadFile(file.get(), into.data(), want, &read)) return failure("cannot read it");
    if (read == 0) break;  // cut short meanwhile
    took(std::string_view(into.data(), read));
    done += read;
  }
  if (done != total) {
    reason = "it changed while it was read";
    return ReadFailure::kUnreadable;
  }
  return ReadFailure::kNone;
}

ReadFailure ReadWholeFile(const std::string& path, std::size_t limit, std::string& out, std::string& reason) {
  const ReadFailure result = ReadFileThrough(
      path, limit, reason,
      [&out](std::size_t done, std::size_t size) {
        out.resize(size);
        return std::span<char>(out).subspan(done);
      },
      [](std::string_view) {});
  if (result != ReadFailure::kNone) out.clear();
  return result;
}

// The SHA-256 of a whole file, taken as it is read: the file is never held whole.
ReadFailure DigestWholeFile(const std::string& path, std::size_t limit, std::string& digest, std::string& reason) {
  Sha256Digest sha;
  std::array<char, kDigestPiece> piece;
  const ReadFailure result = ReadFileThrough(
      path, limit, reason, [&piece](std::size_t, std::size_t) { return std::span<char>(piece); },
      [&sha](std::string_view bytes) { sha.Update(bytes); });
  digest = result == ReadFailure::kNone ? sha.Final() : std::string();
  return result;
}

// Says a line to the log callback alone.
void Pass(LurcaLogCallback log, int level, const std::string& text) {
  if (log == nullptr) return;
  const std::u16string wide = platform::Utf8ToUtf16(text);
  log(level, wide.c_str());
}

// Says a line to the log callback and to the system log: what decides whether an update
// is trusted is for the admin to read, whatever the host does with the callback's lines.
// A refusal is not said here: it is the failure text of the call, which the host's one
// line for the run gives.
void Tell(LurcaLogCallback log, int level, const std::string& text) {
  std::string line = "Lurca: " + text;
  // File names come from callers: a control character could forge another line.
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  platform::ReportSystemEvent(level == kLogError     ? platform::SystemEventLevel::kError
                              : level == kLogWarning ? platform::SystemEventLevel::kWarning
                                                     : platform::SystemEventLevel::kNotice,
                              line);
  Pass(log, level, text);
}

// Whether the update's bytes, as read, carry the signature of a trusted key: the folder's
// lurca.pub or a key file the admin added in its update-keys folder. The bytes are checked
// before a line of them is read, so an update from anyone else (or changed on its way)
// changes nothing. A result code; signer names the key that verified it, refusal the
// last line said against the update.
int CheckSignature(const std::string& updateFile, std::string_view updateText, const std::string& folder,
                   LurcaLogCallback log, std::string& signer, std::string& refusal) {
  auto say = [log, &refusal](const std::string& text) {
    refusal = text;
    Pass(log, kLogError, text);
  };
  // The admin reads host paths.
  const std::string shownUpdate = platform::HostPathText(updateFile);
  std::string signature;
  std::string reason;
  const std::string signatureFile = updateFile + std::string(kSignatureSuffix);
  if (const ReadFailure failure = ReadWholeFile(signatureFile, kSignatureBytes * 4, signature, reason);
      failure != ReadFailure::kNone) {
    if (failure == ReadFailure::kMissing) {
      say("the update " + shownUpdate + " is not signed: " + platform::HostPathText(signatureFile) + ": " + reason);
      return LURCA_RC_UNSIGNED_UPDATE;
    }
    say("the update " + shownUpdate + " is refused: its signature " + platform::HostPathText(signatureFile) + ": " +
        reason);
    return LURCA_RC_BAD_SIGNATURE;
  }
  // Each key file with the name the log gives it.
  std::vector<std::pair<std::string, std::string>> keyFiles = {{JoinPath(folder, kPublicKeyFile), kPublicKeyFile}};
  const std::string adminFolder = JoinPath(folder, kAdminKeysFolder);
  // A key file left out is the admin's to mend: a line of its own, whatever the update.
  const auto leftOut = [log](const std::string& text) { Tell(log, kLogError, text); };
  for (std::string& file : AdminKeyFiles(adminFolder, leftOut)) {
    std::string name = std::string(kAdminKeysFolder) + "\\" + file.substr(file.rfind('\\') + 1);
    keyFiles.emplace_back(std::move(file), std::move(name));
  }
  bool anyKey = false;
  std::string error;
  std::string trusted;  // the keys read, by the names the log gives them
  for (const auto& [file, name] : keyFiles) {
    std::string key;
    if (ReadWholeFile(file, kMaxKeyBytes, key, reason) != ReadFailure::kNone) {
      if (name != kPublicKeyFile)
        Tell(log, kLogError, "the key file " + platform::HostPathText(file) + " is left out: " + reason);
      continue;
    }
    anyKey = true;
    trusted += (trusted.empty() ? "" : ", ") + name;
    if (VerifyDetached(key, updateText, signature, error)) {
      signer = name + " (key " + KeyFingerprint(key) + ")";
      return LURCA_RC_SUCCESS;
    }
  }
  if (!anyKey) {
    say("no key to check updates with in " + platform::HostPathText(folder) + ": " + reason);
  } else if (error == kSignatureMismatch) {
    // An Ed25519 signature names no key: that no trusted key verifies it is all there is to
    // say, whether another key signed the file or the file changed after it was signed.
    say("the update " + shownUpdate + " is refused: it is not signed by a key this system trusts (" + trusted +
        "), or it changed after it was signed");
  } else {
    say("the update " + shownUpdate + " is refused: " + error);
  }
  return LURCA_RC_BAD_SIGNATURE;
}

// Whether definitions find nothing at all: no hash, pattern, trace key or heuristic rule.
// An update that would leave such a set is refused, as it would end all protection.
bool DetectsNothing(const DefinitionSet& set) {
  return set.md5.empty() && set.sha256.empty() && set.patterns.empty() && set.traceKeys.empty() &&
         set.heuristics.empty();
}

// The threats a set detects: those its hashes, patterns and trace keys name.
std::size_t DetectedThreats(const DefinitionSet& set) {
  std::set<std::uint32_t> ids;
  for (const auto& [key, entry] : set.md5) ids.insert(entry.threatId);
  for (const auto& [key, entry] : set.sha256) ids.insert(entry.threatId);
  for (const auto& [key, entry] : set.patterns) ids.insert(entry.threatId);
  for (const auto& [key, entry] : set.traceKeys) ids.insert(entry.threatId);
  ids.erase(0);
  return ids.size();
}

// How many percent of the threats the installed definitions detect an update may take away:
// the admin's UPDATE_MAX_THREAT_DROP (0 to 100; 100 allows any) from the machine setting
// file the services read, else this.
constexpr long kDefaultMaxThreatDrop = 50;
constexpr const char* kMaxThreatDropSetting = "UPDATE_MAX_THREAT_DROP";

long MaxThreatDrop() {
  const char* text = std::getenv(kMaxThreatDropSetting);
  if (text == nullptr || *text == '\0') return kDefaultMaxThreatDrop;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return *end == '\0' && value >= 0 && value <= 100 ? value : kDefaultMaxThreatDrop;
}

// Why an update that leaves `after` of the `before` threats detected is refused; none when
// it keeps enough of them.
std::optional<std::string> TooManyThreatsDropped(std::size_t before, std::size_t after) {
  const long allowed = MaxThreatDrop();
  if (after >= before || (before - after) * 100 <= before * static_cast<std::size_t>(allowed)) return std::nullopt;
  return "it would leave " + std::to_string(after) + " of the " + std::to_string(before) +
         " threats the installed definitions detect (more than " + std::to_string(allowed) + "% fewer; " +
         kMaxThreatDropSetting + " in /etc/default/harrowind allows more)";
}

class Core {
 public:
  static Core& Instance() {
    static Core core;
    return core;
  }

  bool Startup(LurcaStartupBlock* block);
  bool Shutdown();
  bool ApplyUpdate(LurcaUpdateBlock* block);
  bool QueryThreatData(LurcaThreatDataBlock* block);
  bool QueryThreatId(LurcaThreatIdBlock* block);
  bool GetText(LurcaTextBlock* block, bool version);
  bool GetNextKey(LurcaNextKeyBlock* block);
  bool ProcessObject(LurcaObjectRequest* request);

 private:
  // Before this process forks: what every copy would otherwise make for itself on its first
  // object is made once here, and shared.
  void PrepareFork();

  // Admits one request: the current image, or the code that refuses it. An update in
  // progress refuses nothing: the request keeps the image it was admitted with.
  class Admission {
   public:
    explicit Admission(Core& core) : core_(core) {
      std::lock_guard lock(core_.mutex_);
      if (!core_.started_ || core_.image_ == nullptr) {
        code_ = LURCA_RC_NOT_INITIALIZED;
      } else {
        image_ = core_.image_;
        ++core_.active_;
      }
    }
    ~Admission() {
      if (image_ != nullptr) {
        std::lock_guard lock(core_.mutex_);
        --core_.active_;
      }
    }
    Admission(const Admission&) = delete;
    Admission& operator=(const Admission&) = delete;
    const Image* image() const { return image_.get(); }
    int code() const { return code_; }

   private:
    Core& core_;
    std::shared_ptr<Image> image_;
    int code_ = LURCA_RC_SUCCESS;
  };

  void Log(LurcaLogCallback callback, int level, const std::string& text) { Pass(callback, level, text); }
  LurcaLogCallback Logger() {
    std::lock_guard lock(mutex_);
    return log_;
  }

  // Loads the image of a folder, building it from the definitions when it is missing or
  // stale. Returns a result code.
  int LoadFolder(const std::string& folder, LurcaLogCallback log, std::shared_ptr<Image>& image);
  std::shared_ptr<Image> BuildAndStore(const DefinitionSet& set, const std::string& text, const std::string& folder,
                                       LurcaLogCallback log, std::string& error);
  // The image of a folder built again from its definitions, when they still have this
  // digest: for a stored automaton that does not load on this machine.
  std::shared_ptr<Image> RebuildImage(const std::string& folder, const std::string& digest, std::string& error);
  // ahead: the work started on a buffer's bytes, used when it is for them.
  int ScanObject(const Image& image, LurcaObjectRequest* request, ScanAhead* ahead = nullptr);
  // Cleans the object of a remediation request after its verdict is in d.
  int Remediate(const Image& image, LurcaObjectRequest* request, LurcaObjectDescriptor& d, const std::string& name,
                bool byPath);

  std::mutex mutex_;  // guards everything below; never held while a caller's callback runs
  bool started_ = false;
  bool updating_ = false;  // an update builds its image aside
  int active_ = 0;
  std::shared_ptr<Image> image_;
  LurcaLogCallback log_ = nullptr;
};

std::shared_ptr<Image> Core::BuildAndStore(const DefinitionSet& set, const std::string& text, const std::string& folder,
                                           LurcaLogCallback log, std::string& error) {
  std::shared_ptr<Image> image = Image::Build(set, Sha256Of(text), error);
  if (image == nullptr) return nullptr;
  // The image only saves the next start-up its compile: failing to keep it is not fatal.
  if (!platform::ReplaceFileContents(JoinPath(folder, kImageFile), image->Serialize()))
    Log(log, kLogWarning, "cannot write the definitions image in " + folder);
  return image;
}

std::shared_ptr<Image> Core::RebuildImage(const std::string& folder, const std::string& digest, std::string& error) {
  const LurcaLogCallback log = Logger();
  Log(log, kLogMessage, "rebuilding the definitions image: the pattern automaton does not load here");
  std::string text;
  if (ReadWholeFile(JoinPath(folder, kDefinitionsFile), kMaxDefinitionsBytes, text, error) != ReadFailure::kNone)
    return nullptr;
  if (Sha256Of(text) != digest) {
    error = "the definitions changed since the engine started";
    return nullptr;
  }
  DefinitionSet set;
  const ParseResult parsed = ParseDefinitions(text, set);
  if (!parsed.ok) {
    error = parsed.error;
    return nullptr;
  }
  return BuildAndStore(set, text, folder, log, error);
}

int Core::LoadFolder(const std::string& folder, LurcaLogCallback log, std::shared_ptr<Image>& image) {
  std::string reason;
  const std::string definitions = JoinPath(folder, kDefinitionsFile);
  auto unread = [&](ReadFailure failure) {
    if (failure == ReadFailure::kMissing) {
      Log(log, kLogError, "no definitions in " + folder + " (" + reason + ")");
      return LURCA_RC_DEFINITION_FILE_NOT_FOUND;
    }
    Log(log, kLogError, "cannot read the definitions " + definitions + ": " + reason);
    return LURCA_RC_INIT_ERROR;
  };
  // The text itself is read only when the image is not the one built from it.
  std::string digest;
  if (const ReadFailure failure = DigestWholeFile(definitions, kMaxDefinitionsBytes, digest, reason);
      failure != ReadFailure::kNone)
    return unread(failure);
  ImageBytes imageBytes;
  std::string error;
  if (ReadFileThrough(
          JoinPath(folder, kImageFile), kMaxDefinitionsBytes * 4, reason,
          [&imageBytes](std::size_t done, std::size_t size) {
            if (done == 0) imageBytes = ImageBytes::Room(size);
            return std::span<char>(imageBytes.Data() + done, size - done);
          },
          [](std::string_view) {}) == ReadFailure::kNone) {
    image = Image::Load(std::move(imageBytes), digest, error);
    if (image != nullptr) {
      image->SetRebuild([this, folder, digest](std::string& why) { return RebuildImage(folder, digest, why); });
      return LURCA_RC_SUCCESS;
    }
    Log(log, kLogMessage, "rebuilding the definitions image: " + error);
  }
  // The image is built from the text as read now, and records that text's digest.
  std::string text;
  if (const ReadFailure failure = ReadWholeFile(definitions, kMaxDefinitionsBytes, text, reason);
      failure != ReadFailure::kNone)
    return unread(failure);
  DefinitionSet set;
  const ParseResult parsed = ParseDefinitions(text, set);
  if (!parsed.ok) {
    Log(log, kLogError, "bad definitions " + definitions + ": " + parsed.error);
    return LURCA_RC_CORRUPTED_OBJECT;
  }
  image = BuildAndStore(set, text, folder, log, error);
  if (image == nullptr) {
    Log(log, kLogError, "cannot compile the definitions " + definitions + ": " + error);
    return LURCA_RC_CORRUPTED_OBJECT;
  }
  return LURCA_RC_SUCCESS;
}

bool Core::Startup(LurcaStartupBlock* block) {
  if (block == nullptr || block->size != sizeof(LurcaStartupBlock)) return false;
  std::string folder;
  if (!ReadWide(block->coreFolder, folder) || folder.empty()) {
    block->result = LURCA_RC_BAD_PARAMETER;
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    if (updating_ || active_ > 0) {
      block->result = LURCA_RC_CORE_LOCKED;
      return false;
    }
    log_ = block->logCallback;
    started_ = false;
    image_.reset();
  }
  std::shared_ptr<Image> image;
  const int code = LoadFolder(folder, block->logCallback, image);
  block->result = code;
  if (code != LURCA_RC_SUCCESS) return false;
  Log(block->logCallback, kLogMessage,
      "definitions version " + std::to_string(image->version) + " of " + image->released + " loaded");
  LoadPlugins(folder, block->logCallback);
  LoadRemediation(folder, block->logCallback);
  // Once for the library's life in the process; dropped when it is unloaded.
  static const bool kForkPrepared = ::pthread_atfork([] { Instance().PrepareFork(); }, nullptr, nullptr) == 0;
  static_cast<void>(kForkPrepared);
  std::lock_guard lock(mutex_);
  image_ = std::move(image);
  started_ = true;
  return true;
}

bool Core::Shutdown() {
  {
    std::lock_guard lock(mutex_);
    started_ = false;
    image_.reset();
    log_ = nullptr;
  }
  ReleasePlugins();
  ReleaseRemediation();
  return true;
}

bool Core::ApplyUpdate(LurcaUpdateBlock* block) {
  if (block == nullptr || block->size != sizeof(LurcaUpdateBlock)) return false;
  std::string updateFile;
  std::string folder;
  if (!ReadWide(block->updateFile, updateFile) || updateFile.empty() || !ReadWide(block->coreFolder, folder) ||
      folder.empty()) {
    block->result = LURCA_RC_BAD_PARAMETER;
    return false;
  }
  {
    // The new image is built aside while requests go on with the one in place; only the
    // switch takes the lock. One update at a time.
    std::lock_guard lock(mutex_);
    if (updating_) {
      platform::SetLastFailureText("another definitions update is being applied");
      block->result = LURCA_RC_CORE_LOCKED;
      return false;
    }
    updating_ = true;
  }
  LurcaLogCallback log = block->logCallback;
  Log(log, kLogMessage, "applying definitions update " + updateFile);
  const std::string shownUpdate = platform::HostPathText(updateFile);
  int code = LURCA_RC_SUCCESS;
  std::string refusal;  // the caller's reason when the update is not applied
  const auto refuse = [&](int result, const std::string& text) {
    refusal = text;
    Pass(log, kLogError, text);
    code = result;
  };
  std::shared_ptr<Image> image;
  {
    std::string updateText;
    std::string currentText;
    std::string reason;
    std::string signer;
    DefinitionSet current;
    bool installed = false;  // good definitions are in place
    if (const ReadFailure failure = ReadWholeFile(updateFile, kMaxDefinitionsBytes, updateText, reason);
        failure != ReadFailure::kNone) {
      refusal = "cannot read the update file " + shownUpdate + ": " + reason;
      Log(log, kLogError, refusal);
      code = failure == ReadFailure::kMissing ? LURCA_RC_DEFINITION_FILE_NOT_FOUND : LURCA_RC_UPDATE_FAILURE;
    } else {
      code = CheckSignature(updateFile, updateText, folder, log, signer, refusal);
    }
    if (code == LURCA_RC_SUCCESS && ReadWholeFile(JoinPath(folder, kDefinitionsFile), kMaxDefinitionsBytes, currentText,
                                                  reason) == ReadFailure::kNone) {
      installed = ParseDefinitions(currentText, current).ok;
      if (!installed) current = DefinitionSet{};  // damaged definitions: only a full update can mend them
    }
    const std::uint64_t installedVersion = current.version;
    const std::size_t installedThreats = installed ? DetectedThreats(current) : 0;
    bool nothingToApply = false;
    if (code == LURCA_RC_SUCCESS) {
      const ParseResult result = ApplyUpdateText(updateText, current);
      if (!result.ok) {
        refuse(LURCA_RC_UPDATE_FAILURE, "the update " + shownUpdate + " is refused: " + result.error);
      } else if (installed && result.kind == UpdateKind::Full && current.version == installedVersion) {
        // The version in place again: taking it could only change what that version means.
        nothingToApply = true;
        Log(log, kLogMessage, "the update " + updateFile + " holds the installed version: nothing to apply");
      } else if (DetectsNothing(current)) {
        refuse(LURCA_RC_UPDATE_FAILURE, "the update " + shownUpdate + " is refused: it would leave no definitions");
      } else if (const std::optional<std::string> dropped =
                     TooManyThreatsDropped(installedThreats, DetectedThreats(current))) {
        refuse(LURCA_RC_UPDATE_FAILURE, "the update " + shownUpdate + " is refused: " + *dropped);
      }
    }
    if (code == LURCA_RC_SUCCESS && !nothingToApply) {
      const std::string text = WriteDefinitions(current);
      std::string error;
      // The image is built before the definitions are replaced, so a bad update changes nothing.
      std::shared_ptr<Image> built = Image::Build(current, Sha256Of(text), error);
      if (built == nullptr) {
        refusal = "cannot compile the update " + shownUpdate + ": " + error;
        Log(log, kLogError, refusal);
        code = LURCA_RC_UPDATE_FAILURE;
      } else if (!platform::ReplaceFileContents(JoinPath(folder, kDefinitionsFile), text)) {
        refusal = "cannot write the definitions in " + platform::HostPathText(folder);
        Log(log, kLogError, refusal);
        code = LURCA_RC_WRITE_FAILED;
      } else {
        if (!platform::ReplaceFileContents(JoinPath(folder, kImageFile), built->Serialize()))
          Log(log, kLogWarning, "cannot write the definitions image in " + folder);
        image = std::move(built);
        Tell(log, kLogMessage,
             "definitions version " + std::to_string(image->version) + " applied from " + shownUpdate + ", signed by " +
                 signer);
      }
    }
  }
  if (code != LURCA_RC_SUCCESS) platform::SetLastFailureText(refusal);
  std::lock_guard lock(mutex_);
  updating_ = false;
  if (image != nullptr) {
    image_ = std::move(image);
    started_ = true;
    if (log_ == nullptr) log_ = log;
  }
  block->result = code;
  return code == LURCA_RC_SUCCESS;
}

bool Core::QueryThreatData(LurcaThreatDataBlock* block) {
  if (block == nullptr || block->size != sizeof(LurcaThreatDataBlock) || block->buffer == nullptr ||
      block->bufferSize < sizeof(QdfwThreatData))
    return false;
  Admission admission(*this);
  if (admission.image() == nullptr) return false;
  const ThreatRecord* t = admission.image()->FindThreat(block->threatId);
  if (t == nullptr) return false;
  QdfwThreatData* d = block->buffer;
  d->threatId = static_cast<std::int32_t>(t->id);
  CopyWide(d->name, std::size(d->name), t->name);
  d->level = t->level;
  d->reserved = t->reserved;
  d->adviseType = t->adviseType;
  d->optionalScan = t->optionalScan;
  d->canQuarantine = t->canQuarantine ? 1 : 0;
  CopyWide(d->adviceDetails, std::size(d->adviceDetails), t->advice);
  CopyWide(d->category, std::size(d->category), t->category);
  CopyWide(d->type, std::size(d->type), t->type);
  CopyWide(d->description, std::size(d->description), t->description);
  CopyWide(d->author, std::size(d->author), t->author);
  CopyWide(d->authorUrl, std::size(d->authorUrl), t->url);
  CopyWide(d->customData, std::size(d->customData), t->custom);
  return true;
}

bool Core::QueryThreatId(LurcaThreatIdBlock* block) {
  if (block == nullptr || block->size != sizeof(LurcaThreatIdBlock) || block->threatId == nullptr) return false;
  *block->threatId = 0;
  if (block->secondResult != nullptr) *block->secondResult = 0;
  std::string key;
  if (!ReadWide(block->traceKey, key)) return false;
  Admission admission(*this);
  if (admission.image() == nullptr) return false;
  const TraceKeyDef* def =
      admission.image()->FindTraceKey(static_cast<int>(block->traceType), platform::ToUpperAscii(key));
  if (def == nullptr) return false;
  *block->threatId = static_cast<std::int32_t>(def->threatId);
  if (block->secondResult != nullptr) *block->secondResult = def->second;
  return true;
}

bool Core::GetText(LurcaTextBlock* block, bool version) {
  if (block == nullptr || block->size != sizeof(LurcaTextBlock) || block->buffer == nullptr || block->bufferChars == 0)
    return false;
  Admission admission(*this);
  if (admission.image() == nullptr) return false;
  CopyWide(block->buffer, block->bufferChars,
           version ? std::to_string(admission.image()->version) : admission.image()->released);
  return true;
}

bool Core::GetNextKey(LurcaNextKeyBlock* block) {
  if (block == nullptr || block->size != sizeof(LurcaNextKeyBlock) || block->nextThreatId == nullptr) return false;
  Admission admission(*this);
  std::uint32_t next = 0;
  if (admission.image() == nullptr || !admission.image()->NextThreatId(block->previousThreatId, next)) return false;
  *block->nextThreatId = static_cast<std::int32_t>(next);
  return true;
}

// What the automaton found in one object.
struct MatchState {
  const Image* image = nullptr;
  std::uint32_t bestPattern = UINT32_MAX;  // lowest index of a matched threat pattern
  std::vector<std::uint32_t> rulesHit;
  std::uint64_t score = 0;
  // False when the bytes matched do not begin at the object's start: a pattern held to
  // offsets is not counted (it was looked for where they do).
  bool atStart = true;

  void Note(std::uint32_t id) {
    const PatternMeta& meta = image->patterns[id];
    if (!meta.heuristic) {
      bestPattern = std::min(bestPattern, id);
    } else if (std::find(rulesHit.begin(), rulesHit.end(), id) == rulesHit.end()) {
      rulesHit.push_back(id);
      score += meta.score;
    }
  }
  // Adds what was found in another stretch of the same object.
  void Add(const MatchState& other) {
    bestPattern = std::min(bestPattern, other.bestPattern);
    for (const std::uint32_t id : other.rulesHit) Note(id);
  }
};

// A hole's zeros, handed to the automaton and the digests a piece at a time.
const std::vector<char>& ZeroChunk() {
  static const std::vector<char> zeros(kChunk, 0);
  return zeros;
}

// How many zeros of a run of count at offset the stream automaton must see for the same
// verdict (Image::zeroRunKept): all of it up to where a pattern with a start offset may
// still end, then at most twice the room every pattern's parts take. A hole of any size
// costs a bounded scan.
std::uint64_t ZerosThatMatter(const Image& image, std::uint64_t offset, std::uint64_t count) {
  if (image.patterns.empty()) return 0;
  const std::uint64_t kept = image.zeroRunKept;
  if (image.offsetReach == kUnbounded || kept > kUnbounded / 4 || image.offsetReach > kUnbounded - kept) return count;
  const std::uint64_t exact = image.offsetReach + kept;  // positions kept as they are
  const std::uint64_t whole = offset < exact ? std::min(count, exact - offset) : 0;
  return whole + std::min(count - whole, 2 * kept);
}

int OnMatch(unsigned id, unsigned long long from, unsigned long long, unsigned, void* context) {
  auto* state = static_cast<MatchState*>(context);
  if (id >= state->image->patterns.size()) return 0;
  const PatternMeta& meta = state->image->patterns[id];
  if (!state->atStart && !meta.AnyOffset()) return 0;
  if (meta.checkStart && (from < meta.startFirst || from > meta.startLast)) return 0;
  state->Note(id);
  return 0;
}

// Which digests of an object are taken.
struct DigestKinds {
  bool md5 = false;
  bool sha256 = false;
};

class Digests {
 public:
  explicit Digests(DigestKinds kinds) {
    if (kinds.md5) Start(md5_, EVP_md5());
    if (kinds.sha256) Start(sha256_, EVP_sha256());
  }
  // A digest never started leaves the crypto library unloaded, as it is on a scan that
  // takes none.
  ~Digests() {
    if (md5_ != nullptr) EVP_MD_CTX_free(md5_);
    if (sha256_ != nullptr) EVP_MD_CTX_free(sha256_);
  }
  Digests(const Digests&) = delete;
  Digests& operator=(const Digests&) = delete;
  void Update(const void* bytes, std::size_t size) {
    if (md5_ != nullptr) EVP_DigestUpdate(md5_, bytes, size);
    if (sha256_ != nullptr) EVP_DigestUpdate(sha256_, bytes, size);
  }
  bool Any() const { return md5_ != nullptr || sha256_ != nullptr; }
  std::string Md5() { return Final(md5_); }
  std::string Sha256() { return Final(sha256_); }

 private:
  static void Start(EVP_MD_CTX*& context, const EVP_MD* md) {
    context = EVP_MD_CTX_new();
    if (context != nullptr && EVP_DigestInit_ex(context, md, nullptr) != 1) {
      EVP_MD_CTX_free(context);
      context = nullptr;
    }
  }
  static std::string Final(EVP_MD_CTX* context) {
    if (context == nullptr) return {};
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, out, &length) != 1) return {};
    return std::string(reinterpret_cast<const char*>(out), length);
  }
  EVP_MD_CTX* md5_ = nullptr;
  EVP_MD_CTX* sha256_ = nullptr;
};

// Holds one scratch space of the image for the life of a request.
class ScratchLease {
 public:
  explicit ScratchLease(Image& image) : image_(image), scratch_(image.AcquireScratch()) {}
  ~ScratchLease() { image_.ReleaseScratch(scratch_); }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  hs_scratch_t* get() const { return scratch_; }
  // What a request without a scratch space answers: an automaton that does not load is the
  // engine's fault, not the object's.
  int Failure() const { return image_.AutomatonError().empty() ? LURCA_RC_OUT_OF_MEMORY : LURCA_RC_INIT_ERROR; }

 private:
  Image& image_;
  hs_scratch_t* scratch_;
};

// What reading an object gives its verdict.
struct Content {
  std::string md5;
  std::string sha256;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;  // of a file, when its signature is asked for
};

// How an object is read.
struct ReadChoices {
  bool whiteList = false;
  bool signature = false;
  bool patterns = false;
};

// Only the digests a list may hold at this size are taken.
Digests DigestsFor(const Image& image, std::uint64_t size, bool whiteList) {
  return Digests(DigestKinds{.md5 = (!whiteList && image.md5.MayHold(size)) || image.goodMd5.MayHold(size),
                             .sha256 = (!whiteList && image.sha256.MayHold(size)) || image.goodSha256.MayHold(size)});
}

// A process that forks scan processes once the core started (the host's parallel scan)
// gives them the automaton, a scratch space and the crypto library's start, made once here:
// a copy that made its own would pay again for every page of them, in page faults.
void Core::PrepareFork() {
  std::shared_ptr<Image> image;
  {
    std::lock_guard lock(mutex_);
    if (!started_) return;
    image = image_;
  }
  if (image == nullptr) return;
  image->ReleaseScratch(image->AcquireScratch());
  // Only when some object's digest will be taken: a scan that takes none never loads it.
  const Digests started(DigestKinds{.md5 = !image->md5.Empty() || !image->goodMd5.Empty(),
                                    .sha256 = !image->sha256.Empty() || !image->goodSha256.Empty()});
}

// A buffer for the files this thread reads whole, kept from one file to the next: memory
// new to the process costs a page fault a page, and a buffer used again is still in cache.
struct WholeBuffer {
  WholeBuffer() = default;
  WholeBuffer(WholeBuffer&& other) noexcept
      : bytes(std::move(other.bytes)), capacity(std::exchange(other.capacity, 0)) {}
  WholeBuffer& operator=(WholeBuffer&& other) noexcept {
    bytes = std::move(other.bytes);
    capacity = std::exchange(other.capacity, 0);
    return *this;
  }
  std::unique_ptr<unsigned char[]> bytes;
  std::size_t capacity = 0;
};
thread_local WholeBuffer tSpareWhole;

// A small file whose containers are walked, read whole at once: its own scan and the walk
// share the bytes, so libarchive does not read the file a second time.
struct WholeFile {
  WholeFile() = default;
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;
  // The buffer goes back for the next file; a request made from a callback meanwhile took
  // the spare itself or made its own, and the larger is kept.
  ~WholeFile() {
    if (buffer.capacity > tSpareWhole.capacity) tSpareWhole = std::move(buffer);
  }

  WholeBuffer buffer;          // its bytes (null when not read whole) and their room
  std::size_t size = 0;        // bytes read
  std::uint64_t statSize = 0;  // the file's size when reading began
  const unsigned char* data() const { return buffer.bytes.get(); }
};

// Files up to this size are read whole when their containers will be walked.
constexpr std::uint64_t kMaxReadWhole = std::uint64_t{1} << 20;

// Reads a freshly opened file whole into whole when it is a regular file of some data and
// at most kMaxReadWhole bytes, with no holes (a sparse file is read by its data regions).
// False, with nothing read that counts, when it is not such a file or it grew meanwhile.
bool ReadSmallFileWhole(std::FILE* file, WholeFile& whole) {
  const int fd = ::fileno(file);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      static_cast<std::uint64_t>(st.st_size) > kMaxReadWhole ||
      static_cast<std::uint64_t>(st.st_blocks) * 512 < static_cast<std::uint64_t>(st.st_size))
    return false;
  // One byte more than its size, to meet its end in the same read.
  const std::size_t room = static_cast<std::size_t>(st.st_size) + 1;
  WholeBuffer buffer;
  if (tSpareWhole.capacity >= room) {
    buffer = std::move(tSpareWhole);
  } else {
    buffer.bytes = std::make_unique_for_overwrite<unsigned char[]>(room);
    buffer.capacity = room;
  }
  std::size_t got = 0;
  bool ok = true;
  while (got < room) {
    const ssize_t n = ::pread(fd, buffer.bytes.get() + got, room - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    // A regular file's read falls short only at its end: no second call to meet it.
    if (got == static_cast<std::size_t>(st.st_size)) break;
  }
  if (!ok || got == room) {  // unreadable, or grown meanwhile: read by its data regions as it is now
    if (buffer.capacity > tSpareWhole.capacity) tSpareWhole = std::move(buffer);
    return false;
  }
  whole.buffer = std::move(buffer);
  whole.size = got;
  whole.statSize = static_cast<std::uint64_t>(st.st_size);
  return true;
}

// The pieces of a file's content: its whole bytes when read already, else read by its
// data regions.
class FilePieces {
 public:
  FilePieces(std::FILE* file, const WholeFile& whole) : whole_(whole) {
    if (whole.data() == nullptr) reader_.emplace(file, kChunk);
  }
  bool Failed() const { return reader_.has_value() && reader_->Failed(); }
  std::uint64_t Size() const { return reader_.has_value() ? reader_->Size() : whole_.statSize; }
  // Whether the bytes are read piece by piece (not held whole).
  bool Pieced() const { return reader_.has_value(); }
  // Whether a piece may be a hole; when not, each piece but the last is kChunk bytes.
  bool LooksForHoles() const { return reader_.has_value() && reader_->LooksForHoles(); }
  // Pieces read from here on come by turns into buffers of kChunk bytes, so all but the last
  // buffers.size() - 1 may be matched elsewhere while the next is read.
  void ReadInto(std::span<unsigned char* const> buffers) {
    if (reader_.has_value()) reader_->ReadInto(buffers);
  }
  // For pieces read on several threads at once (Pieced, no holes looked for): see
  // DataRegionReader::ReadAt and EndReadAt.
  std::int64_t ReadAt(std::uint64_t offset, unsigned char* into, std::size_t want, DWORD& error) const {
    return reader_->ReadAt(offset, into, want, error);
  }
  void EndReadAt(std::uint64_t count, DWORD error) { reader_->EndReadAt(count, error); }
  bool Next(platform::FilePiece& piece) {
    if (reader_.has_value()) return reader_->Next(piece);
    if (given_ || whole_.size == 0) return false;
    given_ = true;
    piece = platform::FilePiece{whole_.data(), whole_.size};
    return true;
  }

 private:
  const WholeFile& whole_;
  std::optional<platform::DataRegionReader> reader_;
  bool given_ = false;
};

// The pieces of a file matched on the scan helper, in the order they were read, while this
// thread reads the next ones and takes their checksums: the automaton and the reading each
// have a core, and the bytes are read once for both.
class PiecesMatched {
 public:
  // Pieces handed over and not yet matched, at most: room for the helper to fall behind a
  // little without holding up the reading.
  static constexpr std::size_t kInFlight = 3;

  PiecesMatched(hs_stream_t* stream, hs_scratch_t* scratch, MatchState& matches) {
    for (Piece& piece : pieces_) piece.Use(stream, scratch, matches);
  }
  ~PiecesMatched() { Finish(); }
  PiecesMatched(const PiecesMatched&) = delete;
  PiecesMatched& operator=(const PiecesMatched&) = delete;

  // Hands bytes over once the piece kInFlight before has been matched; false when a piece
  // could not be matched.
  bool Start(const unsigned char* bytes, std::size_t count) {
    if (next_ - oldest_ == kInFlight) SettleOldest();
    if (failed_) return false;
    Piece& piece = pieces_[next_++ % kInFlight];
    piece.bytes = bytes;
    piece.count = count;
    RunAhead(piece);
    return true;
  }
  // Waits for every piece handed over; false when one could not be matched.
  bool Finish() {
    while (oldest_ != next_) SettleOldest();
    return !failed_;
  }

 private:
  // Ends the oldest piece in flight. When the helper has not begun it (busy elsewhere, or
  // not given a core), it and every piece after it are taken back and matched here in
  // order, rather than waited for. They are taken back newest first: the helper begins only
  // the oldest one queued, so none is matched twice at once.
  void SettleOldest() {
    std::size_t back = next_;
    if (pieces_[oldest_ % kInFlight].Queued()) {
      while (back > oldest_ && pieces_[(back - 1) % kInFlight].TakeBack()) --back;
    }
    for (; oldest_ != next_; ++oldest_) {
      Piece& piece = pieces_[oldest_ % kInFlight];
      if (oldest_ < back) {
        piece.WaitInTurn();
      } else if (!failed_) {
        piece.Run();
      }
      if (!piece.ok) failed_ = true;
      // One piece makes room, unless pieces were taken back: then all of them are ended.
      if (back == next_) {
        ++oldest_;
        break;
      }
    }
  }

  struct Piece final : HelperJob {
    ~Piece() { Settle(); }  // the pieces were waited for in turn already
    void Use(hs_stream_t* s, hs_scratch_t* sc, MatchState& m) {
      stream = s;
      scratch = sc;
      matches = &m;
    }
    void Run() override {
      ok = hs_scan_stream(stream, reinterpret_cast<const char*>(bytes), static_cast<unsigned>(count), 0, scratch,
                          OnMatch, matches) == HS_SUCCESS;
    }
    hs_stream_t* stream = nullptr;
    hs_scratch_t* scratch = nullptr;
    MatchState* matches = nullptr;
    const unsigned char* bytes = nullptr;
    std::size_t count = 0;
    bool ok = true;
  };
  Piece pieces_[kInFlight];
  std::size_t oldest_ = 0;  // the first piece in flight
  std::size_t next_ = 0;    // the next piece handed over
  bool failed_ = false;
};

// Files from this size on, read by pieces, are matched on the scan helper piece by piece
// when the automaton has at least kMinPatternsMatchedAhead patterns. A smaller one matches
// faster than the bytes cross to another core (measured: 64 patterns of 8 to 16 bytes cost
// a third of what reading the bytes costs, 256 twice as much).
constexpr std::uint64_t kMinMatchedAhead = 4 * kChunk;
constexpr std::size_t kMinPatternsMatchedAhead = 128;

// The most bytes a piece matched apart takes from the piece before it.
constexpr std::size_t kMaxOverlap = 64 * 1024;

// The pieces of a file cut where the automaton matches each apart with the bytes before it
// that a match ending in it may begin in (Image::widest). Each piece is read, checksummed
// and matched on one of this thread's scan helpers (a lane for each spare processor, up to
// kMaxHelperLanes), while this thread hands out the next ones, takes the digests of those
// done in order and reads pieces no helper has begun: the reading, which copies every byte,
// and the matching, which a large automaton makes slower still, have several cores.
// Only the first piece is matched at the file's own offsets, so a pattern held to offsets is
// counted there alone. The verdict is the one the stream automaton gives: it counts each
// pattern once, whatever piece finds it. The file ends at the first piece read short; what
// pieces after it read is dropped, as reading in order would never have read it.
class PiecesMatchedApart {
 public:
  // Two for each thread that reads them.
  static constexpr std::size_t kInFlight = 2 * (kMaxHelperLanes + 1);

  // Whether a file of this image read by reader can be cut so: no pattern with a start
  // offset ends past the first piece, no pattern is unbounded or wider than the overlap
  // kept, and every piece but the last is kChunk bytes (the file has no holes).
  static bool Fits(Image& image, const FilePieces& reader) {
    return image.BlockDb() != nullptr && reader.Pieced() && !reader.LooksForHoles() && image.offsetReach <= kChunk &&
           image.widest > 0 && image.widest - 1 <= kMaxOverlap;
  }

  // buffers: one for each piece in flight, each with kMaxOverlap bytes of room before it,
  // where the piece reads the end of the piece before.
  PiecesMatchedApart(Image& image, FilePieces& reader, MatchState& matches, bool checksum,
                     std::span<unsigned char* const> buffers)
      : image_(image), reader_(reader), matches_(matches) {
    const auto overlap = static_cast<std::size_t>(image.widest - 1);
    for (std::size_t i = 0; i < kInFlight; ++i) {
      Piece& piece = pieces_[i];
      piece.image = &image;
      piece.reader = &reader;
      piece.found.image = &image;
      piece.bytes = buffers[i];
      piece.overlap = overlap;
      piece.checksum = checksum;
      piece.scratch = image.AcquireScratch();
      if (piece.scratch == nullptr) failed_ = true;
    }
  }
  ~PiecesMatchedApart() {
    for (Piece& piece : pieces_) {
      piece.Settle();
      image_.ReleaseScratch(piece.scratch);
    }
  }
  PiecesMatchedApart(const PiecesMatchedApart&) = delete;
  PiecesMatchedApart& operator=(const PiecesMatchedApart&) = delete;

  // Whether every piece could have its scratch space.
  bool Ready() const { return !failed_; }

  // Reads and matches the file to its end, its bytes in order through digests; the bytes
  // given out and their checksum in size and crc. False when a piece could not be matched;
  // a read that failed leaves the reader Failed().
  bool ReadAll(Digests& digests, std::uint64_t& size, std::uint32_t& crc) {
    digests_ = &digests;
    for (std::uint64_t offset = 0; !ended_; offset += kChunk) {
      // Past the size the file had, a piece is handed out only when all before it were
      // whole: the file grew, or ends exactly there.
      if (offset >= reader_.Size()) {
        while (oldest_ != next_) SettleOldest();
        if (ended_) break;
      }
      if (next_ - oldest_ == kInFlight) SettleOldest();
      if (ended_) break;
      Piece& piece = pieces_[next_ % kInFlight];
      piece.offset = offset;
      piece.found.atStart = next_ == 0;
      RunAhead(piece, static_cast<HelperLane>(next_ % lanes_));
      ++next_;
    }
    while (oldest_ != next_) SettleOldest();
    reader_.EndReadAt(size_, readError_);
    size = size_;
    crc = crc_;
    return !failed_;
  }

 private:
  // Ends the oldest piece in flight and counts what it read. While it has not ended, this
  // thread reads the newest piece no helper has begun, leaving the older ones queued: a
  // helper woken for its queue (which can take longer than a piece) then finds them there.
  void SettleOldest() {
    Piece& piece = pieces_[oldest_ % kInFlight];
    while (!piece.Ended() && TakeBackNewest()) {
    }
    ++oldest_;
    piece.WaitAlone();
    if (ended_) return;  // past the file's end
    if (!piece.ok) {
      failed_ = ended_ = true;
    } else if (piece.readError != ERROR_SUCCESS) {
      readError_ = piece.readError;
      ended_ = true;
    } else {
      digests_->Update(piece.bytes, piece.count);
      crc_ = Crc32cJoin(crc_, piece.crc, piece.count);
      size_ += piece.count;
      matches_.Add(piece.found);
      if (piece.count < kChunk) ended_ = true;
    }
  }

  // Runs here the newest piece in flight no helper has begun; false when there is none.
  bool TakeBackNewest() {
    for (std::size_t at = next_; at > oldest_; --at) {
      Piece& newer = pieces_[(at - 1) % kInFlight];
      if (newer.TakeBack()) {
        newer.Run();
        return true;
      }
    }
    return false;
  }

  struct Piece final : HelperJob {
    ~Piece() { Settle(); }
    void Run() override {
      found.bestPattern = UINT32_MAX;
      found.rulesHit.clear();
      found.score = 0;
      count = 0;
      crc = 0;
      readError = ERROR_SUCCESS;
      ok = true;
      const std::size_t before = static_cast<std::size_t>(std::min<std::uint64_t>(overlap, offset));
      const std::int64_t got = reader->ReadAt(offset - before, bytes - before, before + kChunk, readError);
      if (got < 0) return;
      // Less than the overlap: the file ends before this piece.
      if (static_cast<std::size_t>(got) <= before) return;
      count = static_cast<std::size_t>(got) - before;
      if (checksum) crc = Crc32c(0, bytes, count);
      ok = hs_scan(image->BlockDb(), reinterpret_cast<const char*>(bytes - before),
                   static_cast<unsigned>(before + count), 0, scratch, OnMatch, &found) == HS_SUCCESS;
    }
    Image* image = nullptr;
    const FilePieces* reader = nullptr;
    hs_scratch_t* scratch = nullptr;
    unsigned char* bytes = nullptr;  // kChunk bytes, with the overlap's room before
    std::size_t overlap = 0;         // the widest match, less one byte
    bool checksum = false;
    std::uint64_t offset = 0;  // of the piece's first byte, from where reading began
    // What Run gives.
    MatchState found;
    std::size_t count = 0;  // bytes of the piece read, after the overlap
    std::uint32_t crc = 0;  // of those bytes, when asked for
    DWORD readError = ERROR_SUCCESS;
    bool ok = true;
  };
  Image& image_;
  FilePieces& reader_;
  MatchState& matches_;
  const unsigned lanes_ = HelperLanes();
  Digests* digests_ = nullptr;
  Piece pieces_[kInFlight];
  std::size_t oldest_ = 0;  // the first piece in flight
  std::size_t next_ = 0;    // the next piece handed out
  std::uint64_t size_ = 0;  // bytes of the pieces settled
  std::uint32_t crc_ = 0;
  DWORD readError_ = ERROR_SUCCESS;
  bool ended_ = false;  // a piece read short, failed, or could not be matched
  bool failed_ = false;
};

// The buffers a file matched on the helpers is read into: one for the piece being read
// beside those in flight, each with room before it for the end of the piece before. A
// thread keeps them from one file to the next (memory new to the process costs a page
// fault a page); a file read from a callback meanwhile makes its own.
class PieceBuffers {
 public:
  static constexpr std::size_t kCount = std::max(PiecesMatched::kInFlight, PiecesMatchedApart::kInFlight) + 1;
  static constexpr std::size_t kStride = kMaxOverlap + kChunk;
  PieceBuffers() : bytes_(std::move(tKept)) {
    if (bytes_ == nullptr) bytes_ = std::make_unique_for_overwrite<unsigned char[]>(kCount * kStride);
    for (std::size_t i = 0; i < kCount; ++i) at_[i] = bytes_.get() + i * kStride + kMaxOverlap;
  }
  ~PieceBuffers() { tKept = std::move(bytes_); }
  PieceBuffers(const PieceBuffers&) = delete;
  PieceBuffers& operator=(const PieceBuffers&) = delete;
  // As many as pieces in flight, and one more.
  std::span<unsigned char* const> buffers(std::size_t inFlight) const { return std::span(at_).first(inFlight + 1); }

 private:
  static thread_local std::unique_ptr<unsigned char[]> tKept;
  std::unique_ptr<unsigned char[]> bytes_;
  std::array<unsigned char*, kCount> at_{};
};
thread_local std::unique_ptr<unsigned char[]> PieceBuffers::tKept;

// Reads a file's content piece by piece: a hole is zeros the automaton and the checksums
// are told of without reading them. Returns a result code.
int ReadFileContent(Image& image, FilePieces& reader, const ReadChoices& choices, MatchState& matches,
                    Content& content) {
  if (reader.Failed()) return LURCA_RC_OPERATION_FAILED;
  Digests digests = DigestsFor(image, reader.Size(), choices.whiteList);
  ScratchLease scratch(image);
  if (choices.patterns && scratch.get() == nullptr) return scratch.Failure();
  const bool matchedAhead = choices.patterns && reader.Pieced() && reader.Size() >= kMinMatchedAhead &&
                            image.patterns.size() >= kMinPatternsMatchedAhead;
  const auto given = [&](std::uint64_t size, std::uint32_t crc) {
    content.size = size;
    content.crc = crc;
    content.md5 = digests.Md5();
    content.sha256 = digests.Sha256();
    return LURCA_RC_SUCCESS;
  };
  // Declared before what reads them: the pieces in flight are settled before they go.
  std::optional<PieceBuffers> buffers;
  if (matchedAhead && PiecesMatchedApart::Fits(image, reader)) {
    PiecesMatchedApart apart(image, reader, matches, choices.signature,
                             buffers.emplace().buffers(PiecesMatchedApart::kInFlight));
    if (!apart.Ready()) return LURCA_RC_OUT_OF_MEMORY;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    const bool matched = apart.ReadAll(digests, size, crc);
    if (reader.Failed()) return LURCA_RC_OPERATION_FAILED;
    if (!matched) return LURCA_RC_INTERNAL_ERROR;
    return given(size, crc);
  }
  hs_stream_t* stream = nullptr;
  if (choices.patterns && hs_open_stream(image.StreamDb(), 0, &stream) != HS_SUCCESS) return LURCA_RC_OUT_OF_MEMORY;
  // Declared after the stream's scratch: it is settled before they go.
  std::optional<PiecesMatched> ahead;
  if (stream != nullptr && matchedAhead) {
    reader.ReadInto(buffers.emplace().buffers(PiecesMatched::kInFlight));
    ahead.emplace(stream, scratch.get(), matches);
  }
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  int code = LURCA_RC_SUCCESS;
  const auto feed = [&](const void* bytes, std::size_t count) {
    digests.Update(bytes, count);
    return stream == nullptr || hs_scan_stream(stream, static_cast<const char*>(bytes), static_cast<unsigned>(count), 0,
                                               scratch.get(), OnMatch, &matches) == HS_SUCCESS;
  };
  for (platform::FilePiece piece; code == LURCA_RC_SUCCESS && reader.Next(piece);) {
    const std::uint64_t at = size;
    size += piece.size;
    if (piece.bytes != nullptr) {
      const auto count = static_cast<std::size_t>(piece.size);
      if (choices.signature) crc = Crc32c(crc, piece.bytes, count);
      if (ahead.has_value()) {
        digests.Update(piece.bytes, count);
        if (!ahead->Start(piece.bytes, count)) code = LURCA_RC_INTERNAL_ERROR;
      } else if (!feed(piece.bytes, count)) {
        code = LURCA_RC_INTERNAL_ERROR;
      }
      continue;
    }
    // The automaton takes a hole's zeros after the piece before it.
    if (ahead.has_value() && !ahead->Finish()) {
      code = LURCA_RC_INTERNAL_ERROR;
      continue;
    }
    if (choices.signature) crc = Crc32cZeros(crc, piece.size);
    // Digests take every zero; the automaton as many as can change its verdict.
    const std::uint64_t zeros = digests.Any() ? piece.size : ZerosThatMatter(image, at, piece.size);
    for (std::uint64_t left = zeros; left > 0 && code == LURCA_RC_SUCCESS;) {
      const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(left, ZeroChunk().size()));
      if (!feed(ZeroChunk().data(), count)) code = LURCA_RC_INTERNAL_ERROR;
      left -= count;
    }
  }
  if (ahead.has_value() && !ahead->Finish() && code == LURCA_RC_SUCCESS) code = LURCA_RC_INTERNAL_ERROR;
  if (reader.Failed()) code = LURCA_RC_OPERATION_FAILED;
  if (stream != nullptr) hs_close_stream(stream, scratch.get(), OnMatch, &matches);
  if (code != LURCA_RC_SUCCESS) return code;
  return given(size, crc);
}

// Matches and digests of a buffer. Returns a result code.
int ScanBufferContent(Image& image, const unsigned char* data, std::uint64_t size, const ReadChoices& choices,
                      MatchState& matches, Content& content) {
  if (choices.patterns) {
    ScratchLease scratch(image);
    if (scratch.get() == nullptr) return scratch.Failure();
    if (hs_scan(image.BlockDb(), reinterpret_cast<const char*>(data), static_cast<unsigned>(size), 0, scratch.get(),
                OnMatch, &matches) != HS_SUCCESS)
      return LURCA_RC_INTERNAL_ERROR;
  }
  Digests digests = DigestsFor(image, size, choices.whiteList);
  digests.Update(data, size);
  content.md5 = digests.Md5();
  content.sha256 = digests.Sha256();
  return LURCA_RC_SUCCESS;
}

// Objects smaller than this are scanned in line: handing them over costs more than it saves.
constexpr std::size_t kMinScanAhead = 4096;
// As kMinScanAhead, for members, read while the helper works: handing one over costs the
// walk less than its scan from 1 KiB on.
constexpr std::size_t kMinMemberScanAhead = 1024;

// What a buffer's scan finds from its bytes alone, worked out on the scan helper.
class BufferFacts final : public ScanAhead {
 public:
  BufferFacts(Image& image, const unsigned char* bytes, std::size_t count, const ReadChoices& choices)
      : ScanAhead(bytes, count), image_(image), choices_(choices) {
    matches.image = &image;
  }
  ~BufferFacts() override { Settle(); }
  void Run() override {
    if (choices_.signature) crc = Crc32c(0, data, size);
    code = ScanBufferContent(image_, data, size, choices_, matches, content);
    mayBeArchive = MayBeArchive(data, size);
  }
  // Whether these are the facts of this scan.
  bool For(const Image& image, const unsigned char* bytes, std::uint64_t count, const ReadChoices& choices) const {
    return &image == &image_ && bytes == data && count == size && choices.whiteList == choices_.whiteList &&
           choices.signature == choices_.signature && choices.patterns == choices_.patterns;
  }

  std::uint32_t crc = 0;
  MatchState matches;
  Content content;
  int code = LURCA_RC_SUCCESS;

 private:
  Image& image_;
  ReadChoices choices_;
};

// The checksum of a file read whole, taken on the scan helper.
class WholeChecksum final : public HelperJob {
 public:
  explicit WholeChecksum(const WholeFile& whole) : whole_(whole) {}
  ~WholeChecksum() { Settle(); }
  void Run() override { crc = Crc32c(0, whole_.data(), whole_.size); }

  std::uint32_t crc = 0;

 private:
  const WholeFile& whole_;
};

// A file's own scan over its bytes read whole, run on the scan helper.
class FileFacts final : public HelperJob {
 public:
  FileFacts(Image& image, FilePieces& pieces, const ReadChoices& choices, MatchState& matches, Content& content)
      : image_(image), pieces_(pieces), choices_(choices), matches_(matches), content_(content) {}
  ~FileFacts() { Settle(); }
  void Run() override { code = ReadFileContent(image_, pieces_, choices_, matches_, content_); }

  int code = LURCA_RC_SUCCESS;

 private:
  Image& image_;
  FilePieces& pieces_;
  ReadChoices choices_;
  MatchState& matches_;
  Content& content_;
};

// The verdict into d: known good first, then whole-content hashes, then patterns.
void SetVerdict(const Image& image, const Content& content, const MatchState& matches, bool whiteList,
                LurcaObjectDescriptor& d) {
  const std::string& md5 = content.md5;
  const std::string& sha256 = content.sha256;
  const std::uint64_t size = content.size;
  std::uint32_t threatId = 0;
  d.disposition = LURCA_RC_NO_THREAT;
  std::optional<HashDef> hit;
  if ((!md5.empty() && image.goodMd5.Find(md5, size)) || (!sha256.empty() && image.goodSha256.Find(sha256, size))) {
    d.disposition = LURCA_RC_KNOWN_GOOD;
    d.listType = LURCA_LIST_KNOWN_GOOD;
  } else if (!whiteList && !md5.empty() && (hit = image.md5.Find(md5, size))) {
    threatId = hit->threatId;
    d.disposition = LURCA_RC_KNOWN_BAD;
    d.listType = LURCA_LIST_MD5;
  } else if (!whiteList && !sha256.empty() && (hit = image.sha256.Find(sha256, size))) {
    threatId = hit->threatId;
    d.disposition = LURCA_RC_KNOWN_BAD;
    d.listType = LURCA_LIST_SHA256;
  } else if (matches.bestPattern != UINT32_MAX) {
    threatId = image.patterns[matches.bestPattern].owner;
    d.disposition = LURCA_RC_THREAT_FOUND;
    d.listType = LURCA_LIST_PATTERN;
  }
  if (!whiteList && matches.score >= image.threshold) {
    d.suspicious = 1;
    if (threatId == 0 && d.disposition == LURCA_RC_NO_THREAT) d.listType = LURCA_LIST_HEURISTIC;
  }
  d.threatId = static_cast<std::int32_t>(threatId);
  if (threatId != 0) {
    const ThreatRecord* record = image.FindThreat(threatId);
    if (record != nullptr && record->fileInfector) d.flags |= LURCA_DESC_FILE_INFECTOR;
  }
}

// Tells the callback an object's CRC and then its signature; false when it stops there.
template <typename Deliver>
bool DeliverSignature(LurcaObjectDescriptor& d, std::uint32_t crc, std::uint64_t size, Deliver& deliver) {
  d.crc32 = crc;
  if (!deliver(LURCA_PHASE_CRC32)) return false;
  d.signatureLow = crc;
  d.signatureHigh = static_cast<std::uint32_t>(size);
  return deliver(LURCA_PHASE_SIGNATURE);
}

int Core::ScanObject(const Image& constImage, LurcaObjectRequest* request, ScanAhead* ahead) {
  Image& image = const_cast<Image&>(constImage);  // only its automaton, loaded once, and scratch pool change
  const unsigned kind = request->flags & LURCA_OBJ_KIND_MASK;
  const bool byPath = kind == LURCA_OBJ_FILE_PATH;
  const bool whiteList = (request->flags & LURCA_OF_WHITELIST) != 0;
  const bool signature = (request->flags & LURCA_OF_NO_SIGNATURE) == 0 || whiteList;
  if (kind == 2) return LURCA_RC_UNKNOWN_OBJECT_TYPE;
  std::string name;
  if (!ReadWide(request->objectName, name) && (byPath || request->objectName != nullptr)) return LURCA_RC_BAD_PARAMETER;
  if (!byPath && (request->data == nullptr || request->dataLength == 0)) return LURCA_RC_ZERO_SIZE_OBJECT;

  const bool remediate = (request->flags & LURCA_OF_REMEDIATE) != 0;
  // Members of containers are not served, so neither is their repair.
  if (remediate && byPath && (request->flags & LURCA_OF_NO_CONTAINERS) == 0) {
    Log(Logger(), kLogMessage, "cannot remediate a container member: " + name);
    return LURCA_RC_UNKNOWN_OBJECT_TYPE;
  }

  LurcaObjectDescriptor d{};
  d.size = sizeof d;
  d.context = request->callbackContext;
  d.fileName = request->objectName;
  d.fullPath = request->objectName;
  d.buffer = byPath ? nullptr : request->data;
  d.bufferLength = byPath ? 0 : request->dataLength;
  auto deliver = [&](int phase) {
    request->dispositionCallback(phase, &d);
    return d.stop == 0;
  };

  MatchState matches;
  matches.image = &image;
  Content content;
  const bool patterns = !whiteList && !image.patterns.empty();
  // A file read by path stays open for its containers: it is never looked up twice.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> opened(nullptr, &std::fclose);
  const bool walksContainers = !remediate && (request->flags & (LURCA_OF_NO_CONTAINERS | LURCA_OF_WHITELIST)) == 0;
  WholeFile whole;
  // How the walk scans members: their matching and digests started on the helper as each is read.
  const ObjectScan memberScan{
      .ahead = [&](const std::uint8_t* bytes, std::size_t count) -> std::unique_ptr<ScanAhead> {
        if (count < kMinMemberScanAhead) return nullptr;
        auto facts = std::make_unique<BufferFacts>(
            image, bytes, count, ReadChoices{.whiteList = whiteList, .signature = signature, .patterns = patterns});
        RunAhead(*facts);
        return facts;
      },
      .scan = [&](LurcaObjectRequest& member, ScanAhead* work) { return ScanObject(constImage, &member, work); }};
  OpenedAheadPtr openedAhead;  // after whole and memberScan: it reads those bytes and keeps that scan

  if (!byPath) {
    const auto* data = static_cast<const unsigned char*>(request->data);
    const std::uint64_t size = request->dataLength;
    content.size = size;
    d.objectSize = size;
    const ReadChoices choices{.whiteList = whiteList, .signature = signature, .patterns = patterns};
    auto* facts = dynamic_cast<BufferFacts*>(ahead);
    if (facts != nullptr) {
      facts->Wait();
      if (!facts->For(image, data, size, choices)) facts = nullptr;
    }
    // A buffer that may be an archive has its own scan run on the helper while it is opened
    // as a container here and its first members read, as a file read whole has.
    std::unique_ptr<BufferFacts> own;
    if (facts == nullptr && walksContainers && size >= kMinScanAhead && MayBeArchive(data, size)) {
      own =
          std::make_unique<BufferFacts>(image, data, size,
                                        ReadChoices{.whiteList = whiteList, .signature = false, .patterns = patterns});
      RunAhead(*own);
      openedAhead = OpenContainerAhead(ContainerFile{nullptr, std::span<const std::uint8_t>(data, size)}, memberScan);
    }
    // A callback that knows the object by its CRC can stop it before the scan.
    if (signature && !DeliverSignature(d, facts != nullptr ? facts->crc : Crc32c(0, data, size), size, deliver))
      return LURCA_RC_SUCCESS;
    if (own != nullptr) {
      ReadMembersAhead(*openedAhead);
      own->Wait();
      facts = own.get();
    }
    if (facts != nullptr) {
      if (facts->code != LURCA_RC_SUCCESS) return facts->code;
      matches = std::move(facts->matches);
      content.md5 = std::move(facts->content.md5);
      content.sha256 = std::move(facts->content.sha256);
    } else if (const int code = ScanBufferContent(image, data, size, choices, matches, content);
               code != LURCA_RC_SUCCESS) {
      return code;
    }
  } else {
    std::FILE* file = platform::OpenFile(name, "rb");
    if (file == nullptr) return LURCA_RC_OPERATION_FAILED;
    opened.reset(file);
    if (walksContainers) ReadSmallFileWhole(file, whole);
    FilePieces pieces(file, whole);
    ReadChoices choices{.whiteList = whiteList, .signature = signature, .patterns = patterns};
    if (whole.data() != nullptr && whole.size >= kMinScanAhead) {
      // Its checksum first: a callback that knows the file by it stops it before its
      // members are read. The helper takes the checksum and then the file's own scan, while
      // the file is opened as a container here and its first members read.
      d.objectSize = whole.size;
      WholeChecksum checksum(whole);
      if (signature) RunAhead(checksum);
      choices.signature = false;
      FileFacts facts(image, pieces, choices, matches, content);
      RunAhead(facts);
      openedAhead =
          OpenContainerAhead(ContainerFile{file, std::span<const std::uint8_t>(whole.data(), whole.size)}, memberScan);
      if (signature) {
        // The file's own scan queued behind stays with the helper: the members are read here meanwhile.
        checksum.WaitAlone();
        if (!DeliverSignature(d, checksum.crc, whole.size, deliver)) return LURCA_RC_SUCCESS;
      }
      ReadMembersAhead(*openedAhead);
      facts.Wait();
      if (facts.code != LURCA_RC_SUCCESS) return facts.code;
    } else {
      const int code = ReadFileContent(image, pieces, choices, matches, content);
      if (code != LURCA_RC_SUCCESS) return code;
      d.objectSize = content.size;
      if (signature && !DeliverSignature(d, content.crc, content.size, deliver)) return LURCA_RC_SUCCESS;
    }
  }

  SetVerdict(image, content, matches, whiteList, d);
  if (remediate) return Remediate(image, request, d, name, byPath);
  if (!deliver(LURCA_PHASE_VERDICT)) return LURCA_RC_SUCCESS;
  if (walksContainers)
    WalkContainer(*request, d, ContainerFile{opened.get(), std::span<const std::uint8_t>(whole.data(), whole.size)},
                  memberScan, openedAhead.get());
  return LURCA_RC_SUCCESS;
}

int Core::Remediate(const Image& image, LurcaObjectRequest* request, LurcaObjectDescriptor& d, const std::string& name,
                    bool byPath) {
  auto call = [&](int phase) { request->dispositionCallback(phase, &d); };
  auto finish = [&](int status) {
    d.status = status;
    call(LURCA_PHASE_REMEDIATION_DONE);
    return LURCA_RC_SUCCESS;
  };
  d.stop = LURCA_ANSWER_GO_ON;
  call(LURCA_PHASE_VERDICT);
  const int answer = d.stop;
  if (answer != LURCA_ANSWER_DISINFECT && answer != LURCA_ANSWER_REPLACE) {
    // Stopped, or not an infector: the stand-in repairs nothing else, but first sweeps what
    // still starts the file of a threat defined with "derivatives 1".
    if (answer != LURCA_ANSWER_NOT_INFECTOR) return LURCA_RC_SUCCESS;
    const ThreatRecord* record = d.threatId > 0 ? image.FindThreat(static_cast<std::uint32_t>(d.threatId)) : nullptr;
    if (byPath && record != nullptr && record->derivatives) SweepDerivatives(name, *request, d, Logger());
    return finish(LURCA_RC_REMEDIATION_UNAVAILABLE);
  }

  std::string content;
  // Files change only through the remediation library of the core folder.
  std::shared_ptr<RemediationLibrary> library;
  if (byPath) {
    library = CurrentRemediation();
    if (library == nullptr) {
      Log(Logger(), kLogMessage, "no remediation library: " + name + " is not changed");
      return finish(LURCA_RC_REMEDIATION_UNAVAILABLE);
    }
    std::string reason;
    switch (ReadWholeFile(name, kMaxRepairObject, content, reason)) {
      case ReadFailure::kNone: break;
      case ReadFailure::kMissing: return finish(LURCA_RC_NOT_FOUND);
      case ReadFailure::kTooLarge: return finish(LURCA_RC_OBJECT_TOO_LARGE);
      case ReadFailure::kUnreadable: return finish(LURCA_RC_REMEDIATION_FAILURE);
    }
  } else {
    content.assign(static_cast<const char*>(request->data), request->dataLength);
  }

  std::string cleaned;
  std::uint64_t cutOffset = 0;
  std::uint64_t cutLength = 0;
  if (answer == LURCA_ANSWER_REPLACE) {
    std::string text;
    if (!ReadWide(d.replacementText, text)) return finish(LURCA_RC_BAD_PARAMETER);
    cleaned = text;
  } else {
    // The callback may have named the threat being cleaned when the verdict had none.
    const ThreatRecord* record = d.threatId > 0 ? image.FindThreat(static_cast<std::uint32_t>(d.threatId)) : nullptr;
    if (record == nullptr || record->repairBytes.empty()) return finish(LURCA_RC_REMEDIATION_UNAVAILABLE);
    const std::string& marker = record->repairBytes;
    if (record->repairOffset > content.size() || marker.size() > content.size() - record->repairOffset ||
        content.compare(static_cast<std::size_t>(record->repairOffset), marker.size(), marker) != 0)
      return finish(LURCA_RC_REPAIR_FAILED);
    cleaned = content;
    cleaned.erase(static_cast<std::size_t>(record->repairOffset), marker.size());
    cutOffset = record->repairOffset;
    cutLength = marker.size();
  }

  // Nothing changes before the caller holds a backup.
  d.operationAnswer = LURCA_RC_OPERATION_FAILED;
  call(LURCA_PHASE_BACKUP);
  if (d.operationAnswer != LURCA_RC_SUCCESS) return finish(LURCA_RC_USER_ABORT);

  if (byPath && answer == LURCA_ANSWER_DISINFECT) {
    // The library rewrites the file beside itself and renames it over: a failure leaves it as it was.
    const RemStatus status = library->RemoveChunk(name, cutOffset, cutLength);
    if (status != REM_OK) {
      Log(Logger(), kLogWarning,
          "cannot cut the threat out of " + name + ": RemFileRemoveChunk answered " + std::to_string(status));
      return finish(LURCA_RC_WRITE_FAILED);
    }
    Log(Logger(), kLogMessage, "remediated " + name + " through " + library->file());
    return finish(LURCA_RC_SUCCESS);
  }
  if (byPath) {
    // A temporary file, synced and renamed over the object: a failure leaves it as it was.
    if (!platform::ReplaceFileContents(name, cleaned)) {
      Log(Logger(), kLogWarning, "cannot write the cleaned " + name);
      return finish(LURCA_RC_WRITE_FAILED);
    }
  } else {
    d.cleanedBuffer = cleaned.data();
    d.cleanedLength = static_cast<std::uint32_t>(cleaned.size());
  }
  Log(Logger(), kLogMessage, "remediated " + name);
  return finish(LURCA_RC_SUCCESS);
}

bool Core::ProcessObject(LurcaObjectRequest* request) {
  if (request == nullptr || request->size != sizeof(LurcaObjectRequest)) return false;
  if (request->dispositionCallback == nullptr) {
    request->result = LURCA_RC_BAD_PARAMETER;
    return false;
  }
  Admission admission(*this);
  if (admission.image() == nullptr) {
    request->result = admission.code();
    return false;
  }
  request->result = ScanObject(*admission.image(), request);
  return request->result == LURCA_RC_SUCCESS;
}

}  // namespace
}  // namespace lurca

extern "C" __attribute__((visibility("default"))) unsigned char lurcaEventDispatcher(int event, void* block) {
  using lurca::Core;
  Core& core = Core::Instance();
  try {
    switch (event) {
      case LURCA_EV_STARTUP: return core.Startup(static_cast<LurcaStartupBlock*>(block));
      case LURCA_EV_SHUTDOWN: return core.Shutdown();
      case LURCA_EV_APPLY_UPDATE: return core.ApplyUpdate(static_cast<LurcaUpdateBlock*>(block));
      case LURCA_EV_QUERY_THREAT_DATA: return core.QueryThreatData(static_cast<LurcaThreatDataBlock*>(block));
      case LURCA_EV_QUERY_THREAT_ID: return core.QueryThreatId(static_cast<LurcaThreatIdBlock*>(block));
      case LURCA_EV_GET_IDX_VERSION: return core.GetText(static_cast<LurcaTextBlock*>(block), true);
      case LURCA_EV_GET_RELEASE_DATE: return core.GetText(static_cast<LurcaTextBlock*>(block), false);
      case LURCA_EV_GET_NEXT_KEY: return core.GetNextKey(static_cast<LurcaNextKeyBlock*>(block));
      case LURCA_EV_PROCESS_OBJECT: return core.ProcessObject(static_cast<LurcaObjectRequest*>(block));
      default: return 0;
    }
  } catch (...) {
    // Nothing crosses the entry point; a request's result says what happened.
    if (event == LURCA_EV_PROCESS_OBJECT && block != nullptr &&
        static_cast<LurcaObjectRequest*>(block)->size == sizeof(LurcaObjectRequest))
      static_cast<LurcaObjectRequest*>(block)->result = LURCA_RC_INTERNAL_ERROR;
    return 0;
  }
}
