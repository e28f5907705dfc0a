/*
 * Connects scanners to the context's threat list and turns that list into a results document and
 * back. The threats and the document writer belong to the context and are fetched on each call;
 * only the last text is kept here.
 */
#include "engine/api/ContextResults.h"

#include <new>

#include "engine/api/DuviroDigineManager.h"
#include "engine/results/DuviroDigineResults.h"
#include "engine/threat/DetectedThreats.h"
#include "engine/threat/Scanner.h"

// Both fields get the same list, or null when the context has none.
void ContextResults::AttachScanner(Scanner& scanner) {
  DetectedThreats* threats = context_.GetDetectedThreats();
  scanner.detectedThreats = threats;
  scanner.threatSink = threats;
}

void ContextResults::Reset() {
  Cleanup();
  if (DetectedThreats* threats = context_.GetDetectedThreats()) threats->Clear();
}

// Drops the document and its text but leaves the threats; Reset clears those too.
void ContextResults::Cleanup() {
  if (DuviroDigineResults* documents = context_.GetDocuments()) documents->Cleanup();
  text_.clear();
}

const std::string* ContextResults::ToXML() {
  DuviroDigineResults* documents = context_.GetDocuments();
  const char* text = documents != nullptr ? documents->ToXML() : nullptr;
  if (text == nullptr) return nullptr;
  // Copied so that the returned pointer does not depend on the writer's buffer. The next ToXML
  // overwrites the text and Cleanup empties it.
  text_ = text;
  return &text_;
}

bool ContextResults::LoadDocument(std::string_view document) {
  DuviroDigineResults* documents = context_.GetDocuments();
  if (documents == nullptr) return false;
  // The host's document chooses the actions; what is cleaned stays what this context's
  // scan found: set aside here, the document's traces are checked against it.
  DetectedThreats::ThreatMap found;
  DetectedThreats* threats = context_.GetDetectedThreats();
  // Must come before Reset, which clears the live list. With threats 5 and 9 found, both move into
  // found, the live list starts empty, and KeepOnlyFound later gets the two to compare with.
  if (threats != nullptr) found.swap(threats->GetThreats());
  Reset();
  const std::string text(document);
  if (!documents->ToXML(text.c_str())) return false;
  if (threats != nullptr) threats->KeepOnlyFound(found);
  return true;
}

ResultsBackEnd* MakeContextResults(DuviroDigineManager& context) { return new (std::nothrow) ContextResults(context); }
