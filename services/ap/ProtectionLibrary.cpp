#include "services/ap/ProtectionLibrary.h"

#include "platform/text.h"

namespace apsvc {

bool QdapProtectionLibrary::SetExtensionList(const std::vector<std::string>& extensions) {
  std::vector<std::u16string> wide;
  for (const std::string& extension : extensions) wide.push_back(platform::Utf8ToUtf16(extension));
  std::vector<const char16_t*> array;
  for (const std::u16string& extension : wide) array.push_back(extension.c_str());
  return QDAPSetExtensionList(array.data(), static_cast<std::uint32_t>(array.size())) != 0;
}

const char* StartResultName(std::uint32_t result) {
  switch (result) {
    case QDAP_ERROR_SUCCESS: return "QDAP_ERROR_SUCCESS";
    case QDAP_ERROR_ALREADY_RUNNING: return "QDAP_ERROR_ALREADY_RUNNING";
    case QDAP_ERROR_INCORRECT_FUNCTION: return "QDAP_ERROR_INCORRECT_FUNCTION";
    case QDAP_ERROR_INTERNAL: return "QDAP_ERROR_INTERNAL";
    default: return "QDAP_ERROR_UNKNOWN";
  }
}

}  // namespace apsvc
