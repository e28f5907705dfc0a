#include "engine/threat/ScanningUtilsFactory.h"

#include <memory>
#include <new>

#include "engine/threat/ScanInterfaces.h"
#include "engine/threat/ScannerOptions.h"
#include "engine/threat/ScanningUtils.h"
#include "include/Qdte.h"

namespace {

// What the scanning utilities read of the context's scan options and the process-wide lists.
class ScannerOptionsView final : public ScanOptionsView {
 public:
  explicit ScannerOptionsView(ScannerOptions* options) : options_(options) {}
  bool GetOption(unsigned index, bool& value) const override {
    return options_->GetOption(static_cast<QdfwScanOption>(index), &value);
  }
  bool GetAllUsers() const override { return options_->GetAllUsers(); }
  DWORD GetMaxCheckFileLen() const override { return static_cast<DWORD>(options_->maxCheckFileLen); }
  bool IsThreatIgnored(std::uint32_t threatId) const override {
    return ScannerOptions::IsThreatIgnored(static_cast<std::int32_t>(threatId));
  }
  bool GetLowRiskThreatDetection() const override { return ScannerOptions::GetLowRiskThreatDetection(); }

 private:
  ScannerOptions* options_;
};

// The utilities together with the view they read the options through.
struct OwnedScanningUtils : ScanningUtils {
  std::unique_ptr<ScannerOptionsView> view;
};

}  // namespace

ScanningUtils* MakeScanningUtils(DuviroDigineUtils* utils, ScannerOptions* options) {
  try {
    auto made = std::make_unique<OwnedScanningUtils>();
    if (options != nullptr) made->view = std::make_unique<ScannerOptionsView>(options);
    if (!made->Create(utils, made->view.get())) return nullptr;
    return made.release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void DisposeScanningUtils(ScanningUtils* scanningUtils) {
  if (scanningUtils == nullptr) return;
  scanningUtils->Dispose();
  delete static_cast<OwnedScanningUtils*>(scanningUtils);
}
