#include "xml/HwFactory.h"

#include <string>

#include "xml/HwComError.h"
#include "xml/HwProgramFolder.h"

namespace hwxml {

std::shared_ptr<HwDocument> LoadProgramFile(std::string_view name, bool& filled) {
  std::shared_ptr<HwDocument> document = HwDocument::Create();
  std::string path;
  filled = Guarded([&] { return ProgramFilePath(name, path); }) && document->LoadFile(path);
  return document;
}

std::shared_ptr<HwDocument> LoadPathFile(std::string_view path, bool& filled) {
  std::shared_ptr<HwDocument> document = HwDocument::Create();
  filled = document->LoadFile(path);
  return document;
}

std::shared_ptr<HwDocument> LoadText(std::string_view text, bool& filled) {
  std::shared_ptr<HwDocument> document = HwDocument::Create();
  filled = document->LoadText(text);
  return document;
}

HwDocument& Held(const std::shared_ptr<HwDocument>& document) {
  if (document == nullptr) ThrowComError(E_POINTER);
  return *document;
}

void SaveProgramFile(const std::shared_ptr<HwDocument>& document, std::string_view name) {
  const HwDocument& held = Held(document);
  std::string path;
  if (!Guarded([&] { return ProgramFilePath(name, path); })) {
    ThrowLastError();
  }
  held.Save(path);
}

std::string SaveRecord(const std::shared_ptr<HwDocument>& document, std::string_view folder, std::string_view name) {
  const HwDocument& held = Held(document);
  std::string path = RecordFilePath(folder, name);
  held.Save(path);
  return path;
}

void ReleaseHeld(std::shared_ptr<HwDocument>& document) {
  if (document == nullptr) ThrowComError(E_POINTER);
  document.reset();
}

}  // namespace hwxml
