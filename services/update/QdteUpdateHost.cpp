/*
 * Carries out the scheduler's requests with the engine and the download libraries, turning UTF-8
 * text into the UTF-16 they take. A download holds a ProgressScope for as long as the library call
 * lasts; the library's callback finds the run's handler through it, and the handler's answer, 0 to
 * stop, goes back to the library.
 */
#include "services/update/QdteUpdateHost.h"

#include <mutex>

#include "include/Qdte.h"
#include "platform/text.h"

namespace updsvc {
namespace {

// The download libraries call back through plain functions without a context: the one
// run at a time hands its progress over here.
std::mutex gProgressMutex;
// Borrowed from the running download, not copied. The callbacks read it without locking because
// the scope already holds the mutex; locking again on the downloading thread would deadlock.
const DownloadProgress* gProgress = nullptr;

int EnterpriseDownloadProgress(int status, long total, long soFar) {
  return gProgress != nullptr ? (*gProgress)("", status, total, soFar) : 1;
}

int GlobalDownloadProgress(void*, const char16_t* version, int status, long total, long soFar) {
  // A null version becomes empty text, which the scheduler does not take as a sign that the server
  // answered.
  const std::string text = version != nullptr ? platform::Utf16ToUtf8(version) : std::string();
  return gProgress != nullptr ? (*gProgress)(text, status, total, soFar) : 1;
}

class ProgressScope {
 public:
  // The lock is taken before the pointer is set, and released only after the destructor body has
  // cleared it, so a waiting download never has its handler wiped.
  explicit ProgressScope(const DownloadProgress& progress) : lock_(gProgressMutex) { gProgress = &progress; }
  ~ProgressScope() { gProgress = nullptr; }

 private:
  std::lock_guard<std::mutex> lock_;
};

constexpr std::uint32_t kVersionChars = 24;

}  // namespace

std::string QdteUpdateHost::DefinitionsVersion() {
  // Room for a 64-bit decimal version: ten characters would not hold the ten-digit
  // versions definitions carry (with the NUL), and every answer would be "N/A".
  char16_t text[kVersionChars] = {};
  // The size is in characters, not bytes. The scheduler compares with exactly "N/A" and judges a
  // run with an unknown version as failed.
  if (!QdfwGetDefVersionW(text, kVersionChars)) return "N/A";
  return platform::Utf16ToUtf8(text);
}

std::string QdteUpdateHost::DefinitionsReleaseDate() {
  char text[30] = {};
  if (!QdfwGetDefReleaseDateA(text, sizeof text)) return "N/A";
  return text;
}

bool QdteUpdateHost::ApplyDefinitionUpdate(const std::string& path) {
  return QdfwApplyDefinitionUpdateW(platform::Utf8ToUtf16(path).c_str()) != FALSE;
}

bool QdteUpdateHost::GlobalUpdate(const GlobalServer& server, const std::string& downloadsFolder,
                                  const DownloadProgress& progress) {
  const ProgressScope scope(progress);
  // The converted strings are named locals so that their c_str pointers stay valid throughout the
  // library call.
  const std::u16string url = platform::Utf8ToUtf16(server.url);
  const std::u16string vender = platform::Utf8ToUtf16(server.vender);
  const std::u16string downloads = platform::Utf8ToUtf16(downloadsFolder);
  int output = 0;
  if (server.proxyProfile == 3) {
    const std::u16string proxy = platform::Utf8ToUtf16(server.proxyServer);
    const std::u16string user = platform::Utf8ToUtf16(server.proxyUser);
    const std::u16string password = platform::Utf8ToUtf16(server.proxyPassword);
    return libraries_.globalViaProxy(proxy.c_str(), server.proxyPort, 1, u"", user.c_str(), password.c_str(),
                                     url.c_str(), server.productId, u"3.1.2215", 0, 0, 0, vender.c_str(), u"ThreatDef",
                                     u"EN", 0, downloads.c_str(), downloads.c_str(), &output, 0,
                                     &GlobalDownloadProgress, nullptr) != 0;
  }
  // From the url on, the arguments match the proxy call above; change both together. The
  // scheduler's GlobalServerAddress repeats the ThreatDef and EN names for its records.
  return libraries_.global(url.c_str(), server.productId, u"3.1.2215", 0, 0, 0, vender.c_str(), u"ThreatDef", u"EN", 0,
                           downloads.c_str(), downloads.c_str(), &output, 0, &GlobalDownloadProgress, nullptr) != 0;
}

bool QdteUpdateHost::EnterpriseUpdate(long currentVersion, const std::string& server, int port,
                                      const DownloadProgress& progress) {
  const ProgressScope scope(progress);
  const std::u16string name = platform::Utf8ToUtf16(server);
  // This library's callback brings no version text, so the scheduler learns that the server
  // answered from the status alone.
  return libraries_.enterprise(currentVersion, name.c_str(), port, u"", u"", &EnterpriseDownloadProgress) != 0;
}

}  // namespace updsvc
