// The steps every factory shares. Initialising always makes a new document, replacing
// any held before (views keep theirs), and fills it from its source; whether that worked
// is the factory's answer, in the sense its own operation gives it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "xml/HwDocument.h"

namespace hwxml {

// A new document filled from a file of the program folder, from a full path, or from
// UTF-8 text. filled is false, and the document empty, when the source is missing,
// unreadable or malformed, or there is no program folder.
std::shared_ptr<HwDocument> LoadProgramFile(std::string_view name, bool& filled);
std::shared_ptr<HwDocument> LoadPathFile(std::string_view path, bool& filled);
std::shared_ptr<HwDocument> LoadText(std::string_view text, bool& filled);

// The held document; E_POINTER when the factory holds none.
HwDocument& Held(const std::shared_ptr<HwDocument>& document);

// Writes the whole document over a file of the program folder. E_POINTER without a
// document or with an empty one; the system's error when there is no program folder or
// the file cannot be replaced.
void SaveProgramFile(const std::shared_ptr<HwDocument>& document, std::string_view name);

// Writes the whole document as the record "<program folder>\<folder>\<name>" and gives
// that path. The folder must exist: none is created. E_POINTER without a document or with
// an empty one, E_INVALIDARG for a name that would leave the folder.
std::string SaveRecord(const std::shared_ptr<HwDocument>& document, std::string_view folder, std::string_view name);

// Close of the factories that insist on a document: E_POINTER when none is held.
void ReleaseHeld(std::shared_ptr<HwDocument>& document);

}  // namespace hwxml
