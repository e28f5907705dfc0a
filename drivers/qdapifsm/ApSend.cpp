// Sending notifications, and the operations held for a prompt with the workers that
// ask again.
#include <algorithm>

#include "drivers/qdapifsm/ApDriver.h"

namespace qdapifsm {

NTSTATUS ApDriver::SendNotificationAndWait(ApNotificationPtr& notification, const std::shared_ptr<ApCallbackData>& data,
                                           ApInstance* instance, std::uint32_t& verdict, std::uint32_t& replyFlags) {
  verdict = AP_VERDICT_ALLOW;
  replyFlags = AP_REPLY_NO_CACHE;
  const bool prompt = (notification->Flags & AP_NOTIFY_PROMPT) != 0;
  notification->TimeoutMs = prompt ? kApPromptTimeoutMs : kApTimeoutMs;
  notification->Sequence = ++sequence_;
  ApPortChannel* channel = nullptr;
  {
    std::lock_guard lock(portMutex_);
    channel = channel_;
  }
  if (channel == nullptr) return STATUS_PORT_DISCONNECTED;
  const bool wantsReply = (notification->Flags & AP_NOTIFY_NO_REPLY) == 0;
  ApPortReply reply{};
  const std::int64_t deadline = clock_.NowMs() + notification->TimeoutMs;
  NTSTATUS status = channel->Send(notification.get(), notification->UsedSize, wantsReply ? &reply : nullptr, deadline);
  // A client that decides in the caller's thread cannot be cut short: an answer after the
  // deadline does not decide the operation, which its deadline answered.
  const bool late = wantsReply && status == STATUS_SUCCESS && clock_.NowMs() > deadline;
  if (late) status = STATUS_TIMEOUT;
  if (status == STATUS_TIMEOUT && data != nullptr) data->timedOut = true;
  // A clean verdict still holds for the file it judged: kept as any other, so a file whose
  // scan outlasts the deadline is refused once, not at every open.
  if (late && reply.Verdict == AP_VERDICT_ALLOW) replyFlags = reply.ReplyFlags;
  if (!NT_SUCCESS(status) || status == STATUS_TIMEOUT || !wantsReply) return status;
  verdict = reply.Verdict;
  replyFlags = reply.ReplyFlags;
  if (verdict == AP_VERDICT_ALLOW || verdict == AP_VERDICT_DENY) return status;
  if (verdict != AP_VERDICT_PROMPT) {
    verdict = 0;
    return status;
  }
  verdict = AP_VERDICT_ALLOW;
  if (prompt) return status;
  notification->Flags |= AP_NOTIFY_PROMPT;
  if (data != nullptr && data->prompting) data->prompting();
  if (version_ < kVersionVista || data == nullptr || instance == nullptr) {
    return SendNotificationAndWait(notification, nullptr, nullptr, verdict, replyFlags);
  }
  if (!data->irpBased) {
    verdict = AP_VERDICT_RETRY_AS_IRP;
    return status;
  }
  const NTSTATUS pended = Pend(notification, data, *instance);
  if (!NT_SUCCESS(pended)) return pended;
  verdict = AP_VERDICT_PENDED;
  return status;
}

NTSTATUS ApDriver::Pend(ApNotificationPtr& notification, const std::shared_ptr<ApCallbackData>& data,
                        ApInstance& instance) {
  auto pending = std::make_shared<ApPending>();
  pending->sequence = notification->Sequence;
  pending->data = data;
  {
    std::lock_guard lock(instance.queueLock);
    if (instance.queueDisabled || (instance.flags & AP_INSTANCE_QUEUE) == 0) return STATUS_CANCELLED;
    notification->TimeoutMs = kApPendedTimeout;
    pending->notification = std::move(notification);
    instance.queue.push_back(pending);
  }
  instance.work.notify_one();
  return STATUS_SUCCESS;
}

void ApDriver::StartWorkers(ApInstance& instance) {
  for (int i = 0; i < kWorkersPerInstance; ++i) instance.workers.emplace_back(&ApDriver::WorkerThread, this, &instance);
}

void ApDriver::StopWorkers(ApInstance& instance) {
  {
    std::lock_guard lock(instance.queueLock);
    instance.stop = true;
  }
  instance.work.notify_all();
  for (std::thread& worker : instance.workers) {
    if (worker.joinable()) worker.join();
  }
  instance.workers.clear();
}

void ApDriver::WorkerThread(ApInstance* instance) {
  for (;;) {
    std::shared_ptr<ApPending> pending;
    {
      std::unique_lock lock(instance->queueLock);
      for (;;) {
        if (instance->stop) return;
        const auto it = std::find_if(instance->queue.begin(), instance->queue.end(),
                                     [](const std::shared_ptr<ApPending>& p) { return !p->taken; });
        if (it != instance->queue.end()) {
          pending = *it;
          pending->taken = true;
          break;
        }
        instance->work.wait(lock);
      }
    }
    std::uint32_t verdict = AP_VERDICT_ALLOW;
    std::uint32_t replyFlags = 0;
    SendNotificationAndWait(pending->notification, nullptr, nullptr, verdict, replyFlags);
    bool present = false;
    {
      std::lock_guard lock(instance->queueLock);
      const auto it = std::find(instance->queue.begin(), instance->queue.end(), pending);
      present = it != instance->queue.end();
      if (present) instance->queue.erase(it);
    }
    // One cancelled meanwhile was completed by the cancel.
    if (present) CompletePended(*pending, verdict);
  }
}

void ApDriver::CompletePended(ApPending& pending, std::uint32_t verdict) {
  ApCallbackData& data = *pending.data;
  ApCompletion completion;
  if (data.major == ApMajor::Cleanup) {
    completion.kind = ApCompletion::FinishedPost;
  } else if (verdict == AP_VERDICT_DENY) {
    completion.kind = ApCompletion::Complete;
    completion.status = STATUS_ACCESS_DENIED;
  } else if (data.major == ApMajor::Create && (data.desiredAccess & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0) {
    completion.kind = ApCompletion::ContinueWithPost;
    completion.completionContext = kPostCreateTrackStream;
  }
  if (data.complete) data.complete(completion);
}

void ApDriver::FlushPendedRequests(ApInstance& instance) {
  std::deque<std::shared_ptr<ApPending>> queue;
  {
    std::lock_guard lock(instance.queueLock);
    queue.swap(instance.queue);
  }
  for (const auto& pending : queue) {
    ApCompletion completion;
    if (pending->data->major == ApMajor::Cleanup) completion.kind = ApCompletion::FinishedPost;
    if (pending->data->complete) pending->data->complete(completion);
  }
}

void ApDriver::CancelPended(const std::shared_ptr<ApCallbackData>& data) {
  ApInstance* instance = data->instance;
  if (instance == nullptr) return;
  {
    std::lock_guard lock(instance->queueLock);
    const auto it = std::find_if(instance->queue.begin(), instance->queue.end(),
                                 [&](const std::shared_ptr<ApPending>& p) { return p->data == data; });
    if (it == instance->queue.end()) return;
    instance->queue.erase(it);
  }
  ApCompletion completion;
  if (data->major == ApMajor::Cleanup) {
    completion.kind = ApCompletion::FinishedPost;
  } else {
    completion.kind = ApCompletion::Complete;
    completion.status = STATUS_CANCELLED;
  }
  if (data->complete) data->complete(completion);
}

}  // namespace qdapifsm
