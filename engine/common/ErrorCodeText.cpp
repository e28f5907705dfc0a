/*
 * Joins a message, an error code and the system's text for that code into one log line, trimming a
 * final line feed from both texts; running out of memory yields nullopt, not an exception.
 */
#include <new>

#include "engine/common/CommonTrace.h"
#include "platform/errors.h"

std::optional<std::string> FormatErrorCodeText(unsigned errorCode, std::string_view message) {
  try {
    try {
      std::string system;
      if (platform::FormatSystemMessage(errorCode, system) && !system.empty() && system.back() == '\n') {
        system.pop_back();  // a CR before it stays
      }
      // "open\n" with code 5 becomes "open--errorCode<5>--" before the system text.
      if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
      std::string text(message);
      text += Format("--errorCode<%u>--", errorCode);
      text += system;
      text += '\n';
      return text;
    } catch (const std::bad_alloc&) {
      throw AlreadyLoggedException();
    }
  } catch (const AlreadyLoggedException&) {
    return std::nullopt;
  }
}
