// The exports over the library's one protection. No exception crosses them.
#include <exception>
#include <string>
#include <vector>

#include "outside/qdap/include/Qdap.h"
#include "outside/qdap/src/Protection.h"
#include "platform/debug_output.h"

using qdap::Protection;

namespace {

template <class Call>
auto Guarded(const char* name, Call call, decltype(call()) failed) -> decltype(call()) {
  try {
    return call();
  } catch (const std::exception&) {
    platform::OutputDebugString(std::string(name) + ": Caught exception");
    return failed;
  }
}

template <class Call>
void Guarded(const char* name, Call call) {
  try {
    call();
  } catch (const std::exception&) {
    platform::OutputDebugString(std::string(name) + ": Caught exception");
  }
}

}  // namespace

extern "C" {

QDAP_API uint32_t QDAPStart(uint32_t) {
  return Guarded(
      "QDAPStart", [] { return Protection::Instance().Start(); }, uint32_t{QDAP_ERROR_UNKNOWN});
}

QDAP_API void QDAPStop(void) {
  Guarded("QDAPStop", [] { Protection::Instance().Stop(); });
}

QDAP_API uint32_t QDAPIsStarted(uint32_t) { return Protection::Instance().State(); }

QDAP_API void QDAPSetPromptCallback(QdapPromptCallback callback) { Protection::Instance().SetPrompt(callback); }
QDAP_API void QDAPSetNotifyCallback(QdapNotifyCallback callback) { Protection::Instance().SetNotify(callback); }
QDAP_API void QDAPSetReportCallback(QdapReportCallback callback) { Protection::Instance().SetReport(callback); }
QDAP_API void QDAPSetLoggerCallback(QdapLoggerCallback callback) { Protection::Instance().SetLogger(callback); }

QDAP_API void QDAPSetMonitorActive(uint32_t monitorId, uint32_t active) {
  Guarded("QDAPSetMonitorActive", [&] { Protection::Instance().SetMonitorActive(monitorId, active != 0); });
}

QDAP_API void QDAPSetMonitorAction(uint32_t monitorId, uint32_t kind, uint32_t action) {
  Guarded("QDAPSetMonitorAction", [&] { Protection::Instance().SetMonitorAction(monitorId, kind, action); });
}

QDAP_API void QDAPAddAllowedPid(uint32_t processId) {
  Guarded("QDAPAddAllowedPid", [&] { Protection::Instance().AddAllowedPid(processId); });
}

QDAP_API void QDAPRemoveAllAllowedPids(void) {
  Guarded("QDAPRemoveAllAllowedPids", [] { Protection::Instance().RemoveAllAllowedPids(); });
}

QDAP_API uint32_t QDAPSetExtensionList(const char16_t* const* extensions, uint32_t count) {
  return Guarded(
      "QDAPSetExtensionList",
      [&]() -> uint32_t {
        if (extensions == nullptr && count != 0) return 0;
        std::vector<std::u16string> list;
        for (uint32_t i = 0; i < count; ++i) {
          if (extensions[i] == nullptr) return 0;
          list.emplace_back(extensions[i]);
        }
        return Protection::Instance().SetExtensionList(std::move(list)) ? 1 : 0;
      },
      uint32_t{0});
}

QDAP_API void QDAPClearCache(void) {
  Guarded("QDAPClearCache", [] { Protection::Instance().ClearCache(); });
}

}  // extern "C"
