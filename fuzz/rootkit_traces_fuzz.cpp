// A hostile results-document trace element read as each process, module, hook and
// boot-record trace, then written, keyed and cloned.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/CommonTrace.h"
#include "engine/common/XMLParser/CustomXMLParser.h"
#include "engine/threat/HookTraces.h"
#include "engine/threat/MBRTrace.h"
#include "engine/threat/ModuleTrace.h"
#include "engine/threat/ProcessTrace.h"
#include "engine/threat/SystemModuleTrace.h"
#include "platform/machine.h"

namespace {

BOOL Quiet(const WCHAR*, int, const WCHAR*) { return TRUE; }

// The paths a document names are looked at and hashed: they must find an empty machine,
// never the host's own files.
struct EmptyMachine {
  EmptyMachine() {
    std::random_device random;
    root = std::filesystem::temp_directory_path() / ("hw-rootkit-traces-fuzz-" + std::to_string(random()));
    std::filesystem::create_directories(root / "c");
    std::ofstream(root / "drives") << "C: " << (root / "c").string() << "\n";
    platform::SetMachineRoot(root.string());
  }
  ~EmptyMachine() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  std::filesystem::path root;
};

void UseEmptyMachine() { static const EmptyMachine machine; }

template <typename T>
std::function<std::unique_ptr<Trace>()> Make() {
  return [] { return std::unique_ptr<Trace>(std::make_unique<T>()); };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  UseEmptyMachine();
  CommonTrace::GetInstance().SetLoggerCallback(&Quiet, "QDTE");
  CustomXMLParser in;
  if (in.Initialize(std::string_view(reinterpret_cast<const char*>(data), size), false) != 0) return 0;
  XmlNode element = in.Document()->document_element();
  if (!element) return 0;
  static const std::vector<std::function<std::unique_ptr<Trace>()>> makers = {
      Make<ProcessTrace>(),
      Make<ModuleTrace>(),
      Make<SystemModuleTrace>(),
      Make<HookSSDTTrace>(),
      Make<HookIDTTrace>(),
      Make<HookNtDllExportTrace>(),
      Make<HookNtOsExportTrace>(),
      Make<HookIATTrace>(),
      Make<HookSysEnterTrace>(),
      Make<HookDeviceTrace>(),
      Make<HookCodeSectionRing0Trace>(),
      Make<HookCodeSectionRing3Trace>(),
      Make<MBRTrace>(),
  };
  for (const auto& make : makers) {
    std::unique_ptr<Trace> trace = make();
    trace->ParseTraceInfo(&in, element);
    CustomXMLParser out;
    if (out.InitializeNewDocument() != 0) continue;
    XmlNode written = out.AddDocElement("trace", *out.Document());
    trace->AddTraceInfoToXML(&out, written);
    std::string key;
    trace->BuildTraceKey(key);
    if (std::unique_ptr<Trace> copy = trace->Clone()) {
      copy->BuildTraceKey(key);
      copy->AddTraceInfoToXML(&out, written);
    }
  }
  return 0;
}
