// Building the notifications the driver sends: a 17184-byte buffer, of which UsedSize
// bytes travel, with attributes appended back to back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "drivers/qdapifsm/ApRecords.h"

namespace qdapifsm {

// Gives a notification buffer back to its thread's few kept ones (the driver's lookaside
// list), so that the next notification neither allocates nor clears 17 KB.
struct ApNotificationRelease {
  void operator()(ApPortNotification* notification) const;
};
using ApNotificationPtr = std::unique_ptr<ApPortNotification, ApNotificationRelease>;

// A fresh notification of a category and operation for a requester: its head cleared,
// nothing past UsedSize ever read.
ApNotificationPtr ApBuildNotification(std::uint32_t category, std::uint32_t operation, std::uint64_t processId,
                                      std::uint32_t flags);
// Appends an attribute; one that would pass the buffer's end fails with
// STATUS_INSUFFICIENT_RESOURCES and leaves the notification unchanged.
NTSTATUS ApAddAttribute(ApPortNotification& notification, std::uint32_t id, const void* data, std::size_t length);
// Text attributes travel as UTF-16LE without a terminator.
NTSTATUS ApAddTextAttribute(ApPortNotification& notification, std::uint32_t id, std::string_view text);
// Copies text into a 0-terminated UTF-16 field of maxChars + 1 units; false when longer.
bool ApCopyText(char16_t* field, std::size_t maxChars, std::string_view text);

// Reading a received notification, for clients and tests: the attribute with id, or
// false. Checks every entry against UsedSize.
bool ApFindAttribute(const std::uint8_t* notification, std::size_t size, std::uint32_t id, const std::uint8_t*& data,
                     std::size_t& length);

}  // namespace qdapifsm
