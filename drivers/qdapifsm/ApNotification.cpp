#include "drivers/qdapifsm/ApNotification.h"

#include <cstring>
#include <vector>

#include "platform/text.h"
#include "platform/threads.h"

namespace qdapifsm {

namespace {

constexpr std::size_t kKeptBuffers = 4;

struct Lookaside {
  std::vector<ApPortNotification*> free;
  ~Lookaside();
};
thread_local Lookaside tLookaside;
thread_local bool tLookasideGone = false;  // plain data: still readable while the thread ends

Lookaside::~Lookaside() {
  tLookasideGone = true;
  for (ApPortNotification* notification : free) delete notification;
}

}  // namespace

void ApNotificationRelease::operator()(ApPortNotification* notification) const {
  if (!tLookasideGone && tLookaside.free.size() < kKeptBuffers) {
    tLookaside.free.push_back(notification);
  } else {
    delete notification;
  }
}

ApNotificationPtr ApBuildNotification(std::uint32_t category, std::uint32_t operation, std::uint64_t processId,
                                      std::uint32_t flags) {
  ApPortNotification* buffer = nullptr;
  if (!tLookasideGone && !tLookaside.free.empty()) {
    buffer = tLookaside.free.back();
    tLookaside.free.pop_back();
  } else {
    buffer = new ApPortNotification;
  }
  ApNotificationPtr notification(buffer);
  std::memset(notification.get(), 0, kApNotificationHeaderSize);
  notification->Signature = kApSignature;
  notification->BufferSize = static_cast<std::uint16_t>(kApNotificationBufferSize);
  notification->UsedSize = kApNotificationHeaderSize;
  notification->Category = category;
  notification->Operation = operation & 0xFF;
  notification->ProcessId = processId;
  notification->Flags = flags;
  notification->ThreadId = platform::GetCurrentThreadId();
  return notification;
}

NTSTATUS ApAddAttribute(ApPortNotification& notification, std::uint32_t id, const void* data, std::size_t length) {
  const std::size_t used = notification.UsedSize;
  if (used > kApNotificationBufferSize || length > kApNotificationBufferSize - used ||
      kApAttributeOverhead > kApNotificationBufferSize - used - length) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  auto* base = reinterpret_cast<std::uint8_t*>(&notification);
  // Link the previous last entry to the new one.
  if (notification.AttributeCount > 0) {
    std::size_t offset = kApNotificationHeaderSize;
    for (std::uint16_t i = 1; i < notification.AttributeCount; ++i) {
      ApNotificationAttribute head;
      std::memcpy(&head, base + offset, sizeof head);
      offset += head.NextOffset;
    }
    ApNotificationAttribute last;
    std::memcpy(&last, base + offset, sizeof last);
    last.NextOffset = last.DataLength + kApAttributeOverhead;
    std::memcpy(base + offset, &last, sizeof last);
  }
  ApNotificationAttribute head{};
  head.AttributeId = id;
  head.DataLength = static_cast<std::uint16_t>(length);
  std::memcpy(base + used, &head, sizeof head);
  if (length > 0) std::memcpy(base + used + kApAttributeHeaderSize, data, length);
  base[used + kApAttributeHeaderSize + length] = 0;
  base[used + kApAttributeHeaderSize + length + 1] = 0;
  notification.UsedSize = static_cast<std::uint32_t>(used + length + kApAttributeOverhead);
  ++notification.AttributeCount;
  return STATUS_SUCCESS;
}

NTSTATUS ApAddTextAttribute(ApPortNotification& notification, std::uint32_t id, std::string_view text) {
  const std::vector<std::uint8_t> bytes = platform::Utf8ToUtf16Le(text, false);
  return ApAddAttribute(notification, id, bytes.data(), bytes.size());
}

bool ApCopyText(char16_t* field, std::size_t maxChars, std::string_view text) {
  const std::u16string wide = platform::Utf8ToUtf16(text);
  if (wide.size() > maxChars) return false;
  std::memcpy(field, wide.data(), wide.size() * sizeof(char16_t));
  field[wide.size()] = 0;
  return true;
}

bool ApFindAttribute(const std::uint8_t* notification, std::size_t size, std::uint32_t id, const std::uint8_t*& data,
                     std::size_t& length) {
  if (size < kApNotificationHeaderSize) return false;
  std::uint16_t count = 0;
  std::memcpy(&count, notification + offsetof(ApPortNotification, AttributeCount), sizeof count);
  std::size_t offset = kApNotificationHeaderSize;
  for (std::uint16_t i = 0; i < count; ++i) {
    if (offset > size || kApAttributeHeaderSize > size - offset) return false;
    ApNotificationAttribute head;
    std::memcpy(&head, notification + offset, sizeof head);
    if (head.DataLength > size - offset - kApAttributeHeaderSize) return false;
    if (head.AttributeId == id) {
      data = notification + offset + kApAttributeHeaderSize;
      length = head.DataLength;
      return true;
    }
    if (head.NextOffset == 0) return false;
    offset += head.NextOffset;
  }
  return false;
}

}  // namespace qdapifsm
