// What the remediation tests share: a machine with the library initialised, and wide
// texts for the blocks.
#pragma once

#include <string>
#include <string_view>
#include <deque>
#include <vector>

#include "platform/testkit/MachineFixture.h"
#include "platform/text.h"
#include "remediation/Remediation.h"

class RemFixture : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    RemInitialize();
  }
  void TearDown() override {
    RemShutdown();
    MachineFixture::TearDown();
  }
  // A text that lives as long as the fixture, for a block's text field.
  const RemWChar* W(std::string_view text) { return texts_.emplace_back(platform::Utf8ToUtf16(text)).c_str(); }

 private:
  std::deque<std::u16string> texts_;  // a deque never moves its texts, so pointers handed out stay good
};
