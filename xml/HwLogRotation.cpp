#include "xml/HwLogRotation.h"

#include "xml/HwComError.h"
#include "xml/HwCommon.h"
#include "xml/HwFactory.h"
#include "xml/HwViews.h"

namespace {

constexpr const char* kFileName = "HwLogRotation.xml";
constexpr const char* kAllLogs = "//Rotation/AllLogs";
constexpr const char* kQuarantine = "//Rotation/Quranantine";
constexpr const char* kCanDelete = "CanDelete";
constexpr const char* kAge = "Age";

template <class Policy>
std::unique_ptr<Policy> PolicyOf(const std::shared_ptr<hwxml::HwDocument>& document, const char* path) {
  hwxml::HwDocument& held = hwxml::Held(document);
  if (!held.SelectFirst(path)) return nullptr;
  return hwxml::Guarded([&] { return std::make_unique<Policy>(held.WrapDocument()); });
}

}  // namespace

CHwAllLogRotationPolicy::CHwAllLogRotationPolicy(HwNode document) : document_(std::move(document)) {}

int CHwAllLogRotationPolicy::DeleteAllFiles() const { return hwxml::FlagAt(document_, kAllLogs, kCanDelete); }
int CHwAllLogRotationPolicy::Age() const { return hwxml::NumberAt(document_, kAllLogs, kAge, -1); }
void CHwAllLogRotationPolicy::SetDeleteAllFiles(int keepAll) {
  hwxml::SetFlagAt(document_, kAllLogs, kCanDelete, keepAll);
}
void CHwAllLogRotationPolicy::SetAge(int days) { hwxml::SetNumberAt(document_, kAllLogs, kAge, days); }

CHwQtRotationPolicy::CHwQtRotationPolicy(HwNode document) : document_(std::move(document)) {}

int CHwQtRotationPolicy::DeleteAllFiles() const { return hwxml::FlagAt(document_, kQuarantine, kCanDelete); }
int CHwQtRotationPolicy::Age() const { return hwxml::NumberAt(document_, kQuarantine, kAge, -1); }
void CHwQtRotationPolicy::SetDeleteAllFiles(int keepAll) {
  hwxml::SetFlagAt(document_, kQuarantine, kCanDelete, keepAll);
}
void CHwQtRotationPolicy::SetAge(int days) { hwxml::SetNumberAt(document_, kQuarantine, kAge, days); }

int CHwLogRotationFactory::Initialize() {
  bool loaded = false;
  document_ = hwxml::LoadProgramFile(kFileName, loaded);
  return loaded ? 1 : 0;
}

void CHwLogRotationFactory::Save() { hwxml::SaveProgramFile(document_, kFileName); }

std::string CHwLogRotationFactory::Text() const { return hwxml::Held(document_).Text(); }

void CHwLogRotationFactory::Close() { hwxml::ReleaseHeld(document_); }

std::unique_ptr<CHwAllLogRotationPolicy> CHwLogRotationFactory::GetAllLogRotationPolicy() const {
  return PolicyOf<CHwAllLogRotationPolicy>(document_, kAllLogs);
}

std::unique_ptr<CHwQtRotationPolicy> CHwLogRotationFactory::GetQtLogRotationPolicy() const {
  return PolicyOf<CHwQtRotationPolicy>(document_, kQuarantine);
}
