// A test machine for the rootkit engine: a machine root that the engine reads through its
// setting, the hidden overlay and the action log in it, and the engine's errors reported
// into this module's last error.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "QDRECommands.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/text.h"

namespace qdre::testkit {

class RootkitMachine : public MachineFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes the machine root's overlay file: the header line, then the lines given.
  void WriteOverlay(std::string_view lines) const;
  std::string OverlayText() const;
  // The lines of the machine root's action log.
  std::vector<std::string> ActionLog() const;

  // The lines the engine logged through the logger (level|text).
  static std::vector<std::string>& LoggedLines();
  static bool Logged(std::string_view text);
  static std::int32_t CollectLog(const QDREWChar* tag, std::int32_t level, const QDREWChar* text);
  // The engine's errors land in this module's last error.
  static void SetHostLastError(std::uint32_t error);
};

// UTF-16 text that lives as long as the object.
class Wide {
 public:
  explicit Wide(std::string_view text);
  const QDREWChar* get() const { return text_.c_str(); }
  operator const QDREWChar*() const { return text_.c_str(); }

 private:
  std::u16string text_;
};

using platform::Narrow;

}  // namespace qdre::testkit
