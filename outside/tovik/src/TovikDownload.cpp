// The stand-in of the global server's download library: a small HTTP protocol, the
// package applied through the engine's export.
#include "outside/tovik/src/TovikUpdate.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "include/Qdte.h"
#include "platform/debug_output.h"
#include "platform/errors.h"
#include "platform/file_handles.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/text.h"
#include "platform/unique_handle.h"

namespace tovik {
namespace {

constexpr std::size_t kMaxIndexBytes = 4096;
constexpr std::size_t kMaxPackageBytes = std::size_t{256} << 20;
// A signature is 64 bytes; a larger file is none.
constexpr std::size_t kMaxSignatureBytes = 4096;

using platform::Narrow;

bool SafeName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  for (const char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  return true;
}

// Takes each piece with the length the server announced (0 when none); false stops.
using PieceSink = std::function<bool(std::string_view piece, long total)>;

// Asked about once a second, whatever the server sends or does not send: false stops the
// transfer (a stop must not wait for a stalled server's deadlines).
using StillWanted = std::function<bool()>;

struct Sink {
  PieceSink piece;
  std::size_t limit = 0;
  const StillWanted* wanted = nullptr;
  std::chrono::steady_clock::time_point asked = std::chrono::steady_clock::now();
  std::size_t received = 0;
  long total = 0;
  bool stopped = false;
  bool tooLarge = false;
};

// libcurl calls this often while it waits for the server, bytes or none.
int OnTick(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* sink = static_cast<Sink*>(context);
  if (sink->wanted == nullptr || !*sink->wanted) return 0;
  const auto now = std::chrono::steady_clock::now();
  if (now - sink->asked < std::chrono::seconds(1)) return 0;
  sink->asked = now;
  if ((*sink->wanted)()) return 0;
  sink->stopped = true;
  return 1;
}

std::size_t OnData(char* data, std::size_t size, std::size_t count, void* context) {
  auto* sink = static_cast<Sink*>(context);
  const std::size_t bytes = size * count;
  if (bytes > sink->limit - sink->received) {
    sink->tooLarge = true;
    return 0;
  }
  sink->received += bytes;
  if (!sink->piece(std::string_view(data, bytes), sink->total)) {
    sink->stopped = true;
    return 0;
  }
  return bytes;
}

// A failure that ends the update: why, for the caller's line, and for the debugger output.
void Failed(const std::string& why) {
  platform::SetLastFailureText(why);
  platform::OutputDebugString("TovikDownload: " + why);
}

// The kind of failure first (the name, the connection, the server's refusal, the time),
// then libcurl's own account of it, which names the host and what it answered.
std::string Reason(CURLcode code, const char* detail) {
  const char* kind = "the transfer failed";
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: kind = "the server's name does not resolve"; break;
    case CURLE_COULDNT_RESOLVE_PROXY: kind = "the proxy's name does not resolve"; break;
    case CURLE_COULDNT_CONNECT: kind = "no connection to the server"; break;
    case CURLE_OPERATION_TIMEDOUT: kind = "the server sent too slowly, or for too long"; break;
    case CURLE_HTTP_RETURNED_ERROR:
    case CURLE_WEIRD_SERVER_REPLY: kind = "refused by the server"; break;
    default: break;
  }
  return std::string(kind) + ": " + (detail != nullptr && *detail != '\0' ? detail : curl_easy_strerror(code));
}

// One download: at most limit bytes within deadline.
struct HttpGet {
  std::string url;
  const Proxy* proxy = nullptr;  // null: direct
  std::size_t limit = 0;
  std::chrono::milliseconds deadline{0};
};

// 0 done, 2 stopped, 7 failed (the reason left as the thread's failure text, named by
// shown: the file's name in the server's folder).
int Get(const HttpGet& get, const TransferLimits& limits, const PieceSink& piece, const std::string& shown,
        const StillWanted& wanted) {
  const std::string& url = get.url;
  const Proxy* proxy = get.proxy;
  static std::once_flag initialised;
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (curl == nullptr) {
    Failed(shown + ": no transfer could be set up");
    return 7;
  }
  Sink sink{piece, get.limit, &wanted};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  // A server that sends slowly, or a little at a time, is given up on: the service's next
  // update waits behind this one.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(get.deadline.count()));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits.minimumRate);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<std::int64_t>(1, limits.rateWindow.count())));
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 4096L);
  if (proxy != nullptr) {
    curl_easy_setopt(c, CURLOPT_PROXY, ("http://" + proxy->server + ":" + std::to_string(proxy->port)).c_str());
    if (!proxy->user.empty()) {
      curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, proxy->user.c_str());
      curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, proxy->password.c_str());
    }
  } else {
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnTick);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &sink);
  curl_easy_setopt(
      c, CURLOPT_HEADERFUNCTION, +[](char* data, std::size_t size, std::size_t count, void* context) {
        const std::string line(data, size * count);
        if (line.size() > 15 && platform::EqualsNoCase(line.substr(0, 15), "content-length:"))
          *static_cast<long*>(context) = std::strtol(line.c_str() + 15, nullptr, 10);
        return size * count;
      });
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &sink.total);
  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
  const CURLcode code = curl_easy_perform(c);
  if (code == CURLE_OK) return 0;
  if (sink.stopped) return 2;
  if (sink.tooLarge)
    Failed(shown + ": larger than the " + std::to_string(get.limit) + " bytes allowed");
  else
    Failed(shown + ": " + Reason(code, detail));
  return 7;
}

// Fetches the download into the folder as name: 0 done, 2 stopped, 7 failed (the file
// could not be created or written, or the transfer failed).
int FetchInto(HANDLE dir, const std::string& name, const HttpGet& get, const TransferLimits& limits,
              const PieceSink& report, const StillWanted& wanted) {
  // An entry that stays makes the create below fail, which is reported.
  static_cast<void>(platform::DeleteFileAt(dir, name, nullptr));
  platform::UniqueHandle file(platform::CreateFileAt(dir, name));
  if (file.get() == INVALID_HANDLE_VALUE) {
    Failed(name + ": could not be created in the downloads folder");
    return 7;
  }
  bool writeFailed = false;
  int fetched = Get(
      get, limits,
      [&](std::string_view p, long total) {
        if (!report(p, total)) return false;
        DWORD written = 0;
        writeFailed =
            !platform::WriteFile(file.get(), p.data(), static_cast<DWORD>(p.size()), &written) || written != p.size();
        return !writeFailed;
      },
      name, wanted);
  file.reset();
  if (writeFailed) {
    Failed(name + ": could not be written in the downloads folder");
    fetched = 7;
  }
  return fetched;
}

}  // namespace

int Update(const Proxy* proxy, const UpdateSource& source, const UpdateProgress& progress, int* output,
           const TransferLimits& limits) {
  std::u16string version;
  const auto report = [&](int status, long total = 0, long soFar = 0) {
    return progress.callback == nullptr ||
           progress.callback(progress.context, version.c_str(), status, total, soFar) != 0;
  };
  long received = 0;
  const StillWanted wanted = [&] { return report(0, 0, received); };
  if (output != nullptr) *output = 0;
  std::string base = Narrow(source.url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string folder = base + "/" + Narrow(source.component) + "/" + Narrow(source.language) + "/";
  // The index: "VERSION NAME" on its first line.
  std::string index;
  if (base.empty()) {
    Failed("no server address");
    report(7);
    return 0;
  }
  if (const int got = Get(
          {.url = folder + "latest.txt", .proxy = proxy, .limit = kMaxIndexBytes, .deadline = limits.index}, limits,
          [&](std::string_view p, long) {
            index.append(p);
            return true;
          },
          "latest.txt", wanted);
      got != 0) {
    report(got == 2 ? 2 : 7);
    return 0;
  }
  const std::size_t blank = index.find(' ');
  std::string name = blank == std::string::npos ? std::string() : index.substr(blank + 1);
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  const std::string signatureName = name + ".sig";
  const long long offered = std::strtoll(index.c_str(), nullptr, 10);
  if (!SafeName(name) || !SafeName(signatureName) || offered <= 0) {
    Failed("latest.txt: not \"VERSION NAME\" with a version above 0 and a plain file name");
    report(7);
    return 0;
  }
  version = platform::Utf8ToUtf16(std::to_string(offered));
  char installedText[32] = {};
  const long long installed = QdfwGetDefVersionA(installedText, sizeof installedText) ? std::atoll(installedText) : 0;
  if (offered <= installed) {
    report(4);
    return 1;
  }
  const std::string downloads = Narrow(source.downloadFolder);
  platform::UniqueHandle dir(platform::OpenFolderNoFollow(downloads, platform::NameMatch::Exact));
  if (dir.get() == INVALID_HANDLE_VALUE) {
    Failed("the downloads folder " + platform::HostPathText(downloads) + " cannot be opened");
    report(7);
    return 0;
  }
  // The package, then its signature beside it: the engine's core applies it only when the
  // signature is its publisher's.
  int fetched = FetchInto(
      dir.get(), name, {.url = folder + name, .proxy = proxy, .limit = kMaxPackageBytes, .deadline = limits.package},
      limits,
      [&](std::string_view p, long total) {
        received += static_cast<long>(p.size());
        return report(0, total, received);
      },
      wanted);
  if (fetched == 0) {
    fetched = FetchInto(
        dir.get(), signatureName,
        {.url = folder + signatureName, .proxy = proxy, .limit = kMaxSignatureBytes, .deadline = limits.package},
        limits, [](std::string_view, long) { return true; }, wanted);
    if (fetched == 7) Failed(platform::GetLastFailureText() + " (every package needs its signature)");
  }
  int status = fetched == 0 ? 0 : fetched == 2 ? 2 : 7;
  if (status == 0) {
    report(1);
    const std::u16string path = platform::Utf8ToUtf16(downloads + "\\" + name);
    platform::SetLastFailureText("");
    status = QdfwApplyDefinitionUpdateW(path.c_str()) ? 3 : 7;
    // The engine's own reason (the signature, the version) where it gave one.
    if (status == 7 && platform::GetLastFailureText().empty()) Failed("the scan engine refused " + name);
  }
  // The run's outcome is the status; a file left behind is replaced by the next fetch.
  static_cast<void>(platform::DeleteFileAt(dir.get(), name, nullptr));
  static_cast<void>(platform::DeleteFileAt(dir.get(), signatureName, nullptr));
  dir.reset();
  report(status);
  if (status != 3) return 0;
  if (output != nullptr) *output = static_cast<int>(offered);
  return 1;
}

}  // namespace tovik

TOVIK_API int ThreatUpdate(const char16_t* url, int, const char16_t*, int, int, int, const char16_t*,
                           const char16_t* component, const char16_t* language, int, const char16_t* downloadFolder,
                           const char16_t*, int* output, int, TovikProgressCallback callback, void* context) {
  try {
    return tovik::Update(nullptr,
                         {.url = url, .component = component, .language = language, .downloadFolder = downloadFolder},
                         {.callback = callback, .context = context}, output, tovik::TransferLimits{});
  } catch (...) {
    platform::OutputDebugString("ThreatUpdate: Caught exception");
    platform::SetLastFailureText("an internal error in the download library");
    return 0;
  }
}

TOVIK_API int ThreatUpdateViaProxy(const char16_t* proxyServer, int proxyPort, int, const char16_t*,
                                   const char16_t* proxyUser, const char16_t* proxyPassword, const char16_t* url, int,
                                   const char16_t*, int, int, int, const char16_t*, const char16_t* component,
                                   const char16_t* language, int, const char16_t* downloadFolder, const char16_t*,
                                   int* output, int, TovikProgressCallback callback, void* context) {
  try {
    const tovik::Proxy proxy{tovik::Narrow(proxyServer), proxyPort, tovik::Narrow(proxyUser),
                             tovik::Narrow(proxyPassword)};
    return tovik::Update(&proxy,
                         {.url = url, .component = component, .language = language, .downloadFolder = downloadFolder},
                         {.callback = callback, .context = context}, output, tovik::TransferLimits{});
  } catch (...) {
    platform::OutputDebugString("ThreatUpdateViaProxy: Caught exception");
    platform::SetLastFailureText("an internal error in the download library");
    return 0;
  }
}
